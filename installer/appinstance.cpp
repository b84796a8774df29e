#include "appinstance.h"

#include <cwchar>

#include "base/trace.h"

HANDLE CreateAppInstance(const wchar_t* baseName, int id) {
  wchar_t name[MAX_PATH] = {};
  // The name is cut to 259 characters rather than overflowing.
  if (id != 0) {
    _snwprintf(name, MAX_PATH - 1, L"%s%d", baseName, id);
  } else {
    _snwprintf(name, MAX_PATH - 1, L"%s", baseName);
  }
  name[MAX_PATH - 1] = L'\0';
  TraceLine(L" szObjectName = %s ", name);

  SECURITY_DESCRIPTOR descriptor;
  InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE);
  SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, TRUE};

  HANDLE mutex = CreateMutexW(&attributes, FALSE, name);
  if (!mutex || GetLastError() != ERROR_ALREADY_EXISTS) {
    return nullptr;  // the first copy keeps its mutex open for the life of the process
  }
  if (HWND window = FindWindowW(kInstallDialogClass, nullptr)) {
    SwitchToThisWindow(window, TRUE);
  }
  return mutex;
}
