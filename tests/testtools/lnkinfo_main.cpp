// lnkinfo.exe LINK.lnk
// Reads a shell link back and prints "target: ...", "arguments: ..." and "workdir: ..." (UTF-8).
// Exit code 1 when the link cannot be loaded.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdio>

#include "base/strconv.h"
#include "base/comref.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    fputs("usage: lnkinfo.exe LINK.lnk\n", stderr);
    return 2;
  }
  // Declared first, so it is destroyed last, after `link` and `file` have released their
  // interfaces.
  qel::ComApartment apartment;
  qel::ComRef<IShellLinkW> link;
  qel::ComRef<IPersistFile> file;
  // The || chain stops at the first failure, so each step runs only after the one before it has
  // succeeded. The link is read through IPersistFile::Load.
  if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW, link.put())) ||
      FAILED(link->QueryInterface(IID_IPersistFile, file.put())) || FAILED(file->Load(argv[1], STGM_READ))) {
    fputs("cannot load the link\n", stderr);
    return 1;
  }
  wchar_t text[MAX_PATH * 2] = {};
  // SLGP_RAWPATH asks for the stored path without expanding environment variables. A failed call
  // prints an empty value instead of leftover text.
  if (FAILED(link->GetPath(text, MAX_PATH * 2, nullptr, SLGP_RAWPATH))) text[0] = 0;
  printf("target: %s\n", qel::WideToUtf8(text).c_str());
  // Cleared before each call so the previous field's text is never printed under the next label.
  text[0] = 0;
  if (FAILED(link->GetArguments(text, MAX_PATH * 2))) text[0] = 0;
  printf("arguments: %s\n", qel::WideToUtf8(text).c_str());
  text[0] = 0;
  if (FAILED(link->GetWorkingDirectory(text, MAX_PATH * 2))) text[0] = 0;
  printf("workdir: %s\n", qel::WideToUtf8(text).c_str());
  return 0;
}
