// uistartbench.exe RUNS NAME=COMMAND NAME=COMMAND ...
// Start-up benchmark of windows: runs each command RUNS times, in rotating order, replacing
// "{event}" in it by the name of a fresh event; measures the wall time from process creation to
// the moment the program sets that event (its first frame is on the screen), then reads the
// process's peak working set 300 ms later and ends it. Prints one line per run and the medians.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

struct Result {
  double ms = -1;
  SIZE_T peak = 0;
};

Result RunOnce(const std::wstring& command, int serial) {
  Result result;
  const std::wstring event = L"QelUiStartBench_" + std::to_wstring(GetCurrentProcessId()) + L"_" + std::to_wstring(serial);
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, event.c_str());
  if (!ready) return result;
  std::wstring line = command;
  for (size_t at; (at = line.find(L"{event}")) != std::wstring::npos;) line.replace(at, 7, event);
  STARTUPINFOW si{sizeof si};
  PROCESS_INFORMATION pi{};
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    CloseHandle(ready);
    return result;
  }
  HANDLE waits[2] = {ready, pi.hProcess};
  const DWORD which = WaitForMultipleObjects(2, waits, FALSE, 60000);
  QueryPerformanceCounter(&end);
  if (which == WAIT_OBJECT_0) {
    result.ms = 1000.0 * static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
    Sleep(300);
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof counters;
    if (GetProcessMemoryInfo(pi.hProcess, &counters, sizeof counters)) result.peak = counters.PeakWorkingSetSize;
  }
  TerminateProcess(pi.hProcess, 0);
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  CloseHandle(ready);
  return result;
}

double Median(std::vector<double> values) {
  if (values.empty()) return -1;
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    fputs("usage: uistartbench.exe RUNS NAME=COMMAND...\n", stderr);
    return 2;
  }
  const int runs = _wtoi(argv[1]);
  std::vector<std::pair<std::wstring, std::wstring>> commands;
  for (int i = 2; i < argc; ++i) {
    const std::wstring arg = argv[i];
    const size_t eq = arg.find(L'=');
    if (eq == std::wstring::npos) return 2;
    commands.emplace_back(arg.substr(0, eq), arg.substr(eq + 1));
  }
  std::map<std::wstring, std::vector<double>> times, peaks;
  int serial = 0;
  for (int round = 0; round < runs; ++round) {
    for (size_t k = 0; k < commands.size(); ++k) {
      const auto& [name, command] = commands[(round + k) % commands.size()];
      const Result r = RunOnce(command, ++serial);
      if (r.ms < 0) {
        fwprintf(stderr, L"%ls: no frame (run %d)\n", name.c_str(), round + 1);
        return 1;
      }
      wprintf(L"run %d %ls first_frame_ms=%.1f peak_ws_mib=%.1f\n", round + 1, name.c_str(), r.ms,
              static_cast<double>(r.peak) / (1 << 20));
      times[name].push_back(r.ms);
      peaks[name].push_back(static_cast<double>(r.peak) / (1 << 20));
    }
  }
  for (const auto& [name, command] : commands)
    wprintf(L"median %ls first_frame_ms=%.1f peak_ws_mib=%.1f\n", name.c_str(), Median(times[name]), Median(peaks[name]));
  return 0;
}
