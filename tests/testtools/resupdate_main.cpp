// resupdate.exe PROGRAM TYPE NAME FILE
// Replaces (or adds) the resource TYPE/NAME of PROGRAM with the bytes of FILE, language neutral.
// Tests use it to give a copy of the shipped installer another configuration. Exit code 1 on failure.
#include <windows.h>

#include <cstdio>
#include <string>

#include "testutil.h"

namespace {

BOOL CALLBACK TakeFirstLanguage(HMODULE, LPCWSTR, LPCWSTR, WORD found, LONG_PTR out) {
  *reinterpret_cast<WORD*>(out) = found;
  return FALSE;
}

// The language the program already carries the resource in, so that it is replaced rather than
// doubled; neutral when it has none.
WORD ExistingLanguage(const wchar_t* program, const wchar_t* type, const wchar_t* name) {
  WORD language = MAKELANGID(LANG_NEUTRAL, SUBLANG_NEUTRAL);
  HMODULE module = LoadLibraryExW(program, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return language;
  EnumResourceLanguagesW(module, type, name, TakeFirstLanguage, reinterpret_cast<LONG_PTR>(&language));
  FreeLibrary(module);
  return language;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) {
    fputs("usage: resupdate.exe PROGRAM TYPE NAME FILE\n", stderr);
    return 2;
  }
  const std::string bytes = qeltest::ReadFileBytes(argv[4]);
  if (bytes.empty()) {
    fputs("the resource file is empty or missing\n", stderr);
    return 1;
  }
  const WORD language = ExistingLanguage(argv[1], argv[2], argv[3]);
  HANDLE update = BeginUpdateResourceW(argv[1], FALSE);
  if (!update) {
    fprintf(stderr, "BeginUpdateResource failed (error %lu)\n", GetLastError());
    return 1;
  }
  std::string data = bytes;
  const BOOL ok = UpdateResourceW(update, argv[2], argv[3], language, data.data(),
                                  static_cast<DWORD>(data.size()));
  if (!EndUpdateResourceW(update, !ok) || !ok) {
    fprintf(stderr, "UpdateResource failed (error %lu)\n", GetLastError());
    return 1;
  }
  return 0;
}
