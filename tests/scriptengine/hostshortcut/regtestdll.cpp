// A COM-style library for the registration tests: DllRegisterServer answers S_FALSE and
// DllUnregisterServer E_FAIL. When QEL_REGTEST_MARKER names a file, each entry appends a line
// to it ("register" or "unregister", then whether OLE was initialised on the calling thread).
#include <windows.h>
#include <objbase.h>

#include <cstdio>

namespace {

void Mark(const char* what) {
  wchar_t marker[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"QEL_REGTEST_MARKER", marker, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  // CoInitializeEx answers S_FALSE when this thread already has a single-threaded apartment.
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const bool alreadyInitialised = hr == S_FALSE;
  if (SUCCEEDED(hr)) CoUninitialize();
  FILE* file = _wfopen(marker, L"ab");
  if (!file) return;
  fprintf(file, "%s %s\n", what, alreadyInitialised ? "ole" : "no-ole");
  fclose(file);
}

}  // namespace

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllRegisterServer() {
  Mark("register");
  return S_FALSE;
}

extern "C" __declspec(dllexport) HRESULT STDAPICALLTYPE DllUnregisterServer() {
  Mark("unregister");
  return E_FAIL;
}
