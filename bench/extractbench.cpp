// extractbench.exe DEST
// Unpacks the payload resource ("_7Z" "APP.7Z") into DEST through Lua_UnCompress7z, in the script
// engine exactly as the installer builds it, and prints one line:
//   ok=1 call_ms=... ws_before=... pf_before=... peak_ws=... peak_pf=... payload=...
// (bytes; ws = working set, pf = pagefile usage). peak_ws is the system's peak working set; peak_pf
// is the highest pagefile usage seen by a thread sampling every 2 ms during the call, since Wine
// reports the current pagefile usage as its peak.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>

#include <lua.hpp>

#include "base/strconv.h"
#include "qelscriptengine/qelscriptengine.h"

namespace {

PROCESS_MEMORY_COUNTERS Counters() {
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return counters;
}

DWORD PayloadSize() {
  HMODULE module = GetModuleHandleW(nullptr);
  HRSRC info = FindResourceW(module, L"APP.7Z", L"_7Z");
  return info ? SizeofResource(module, info) : 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    fputs("usage: extractbench.exe DEST\n", stderr);
    return 2;
  }
  lua_State* L = nullptr;
  try {
    L = QELScriptEngine::Instance().State();
  } catch (...) {
    fputs("the script engine could not be created\n", stderr);
    return 2;
  }
  const std::string dest = qel::WideToUtf8(argv[1]);
  lua_pushlstring(L, dest.data(), dest.size());
  lua_setglobal(L, "dest");
  if (luaL_loadstring(L, "return Lua_UnCompress7z('APP.7Z', dest)") != LUA_OK) return 2;

  const PROCESS_MEMORY_COUNTERS before = Counters();
  std::atomic<bool> done{false};
  SIZE_T peakPagefile = before.PagefileUsage;
  std::thread sampler([&] {
    while (!done.load()) {
      const PROCESS_MEMORY_COUNTERS now = Counters();
      peakPagefile = std::max({peakPagefile, now.PagefileUsage, now.PeakPagefileUsage});
      Sleep(2);
    }
  });
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  const int status = ProtectedCall(L, 0, 1);
  QueryPerformanceCounter(&end);
  done = true;
  sampler.join();
  PROCESS_MEMORY_COUNTERS after = Counters();
  after.PeakPagefileUsage = std::max(after.PeakPagefileUsage, peakPagefile);
  const bool ok = status == LUA_OK && lua_toboolean(L, -1);

  printf("ok=%d call_ms=%.1f ws_before=%lu pf_before=%lu peak_ws=%lu peak_pf=%lu payload=%lu\n", ok ? 1 : 0,
         1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart),
         static_cast<unsigned long>(before.WorkingSetSize), static_cast<unsigned long>(before.PagefileUsage),
         static_cast<unsigned long>(after.PeakWorkingSetSize), static_cast<unsigned long>(after.PeakPagefileUsage),
         static_cast<unsigned long>(PayloadSize()));
  return ok ? 0 : 1;
}
