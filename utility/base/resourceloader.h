#pragma once
// Finding, loading and locking a resource of a loaded module, with a typed result.
#include <windows.h>

#include "base/scoped.h"

namespace qel {

enum class ResourceStatus {
  kOk,
  kNotFound,   // FindResourceW failed (no such type or name in the module)
  kNotLoaded,  // LoadResource failed
  kNotLocked,  // LockResource gave no address
};

using UniqueLoadedResource = UniqueWith<HGLOBAL, &FreeResource>;

// A located resource: its bytes in the loaded image (read-only unless the caller changes the page
// protection) and its stored size. The bytes stay valid while the module stays loaded.
struct ModuleResource {
  ResourceStatus status = ResourceStatus::kNotFound;
  DWORD error = ERROR_SUCCESS;  // the last error of the failed call
  UniqueLoadedResource handle;
  void* bytes = nullptr;
  DWORD size = 0;
  explicit operator bool() const { return status == ResourceStatus::kOk; }
};

// Finds the resource `name` of `type` in `module` (nullptr: the program's own image), loads and
// locks it and takes its size. A name or type made with MAKEINTRESOURCEW is an identifier. Names
// are matched without regard to case, as the platform does. A failure is traced
// ("LoadResource failed. Type : %s ID : %s" and the file/line/error lines for find and load,
// "LockResource failed." for the lock) with the last error of the failed call, which is also left
// as the thread's last error. A resource of size 0 is no failure: the caller decides.
ModuleResource LoadModuleResource(HMODULE module, const wchar_t* type, const wchar_t* name);

// The text of a resource type or name for traces: the name itself, or "#" and the identifier.
// Writes into `buffer` (at least 8 units) when it needs to and returns the text.
const wchar_t* ResourceNameText(const wchar_t* name, wchar_t* buffer, size_t units);

}  // namespace qel
