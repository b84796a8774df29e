/*
 * Locates a module resource through the find, load and lock steps, recording in the returned
 * ModuleResource which step failed. Find and load failures share one trace helper that names the
 * resource, with integer identifiers written by ResourceNameText.
 */
#include "base/resourceloader.h"

#include <cwchar>

#include "base/trace.h"

namespace qel {

const wchar_t* ResourceNameText(const wchar_t* name, wchar_t* buffer, size_t units) {
  if (!IS_INTRESOURCE(name)) return name;
  _snwprintf(buffer, units, L"#%u", static_cast<unsigned>(reinterpret_cast<ULONG_PTR>(name)));
  // _snwprintf leaves the buffer unterminated when the text fills it, so the last unit is forced
  // to null; `units` must not be zero.
  buffer[units - 1] = L'\0';
  return buffer;
}

namespace {

// The find/load failure: one line naming the resource, then where and why.
void TraceNotLoaded(const wchar_t* type, const wchar_t* name, DWORD error, int line) {
  wchar_t typeBuffer[16];
  wchar_t nameBuffer[16];
  TraceLine(L"LoadResource failed. Type : %s ID : %s\r\n", ResourceNameText(type, typeBuffer, 16),
            ResourceNameText(name, nameBuffer, 16));
  TraceLocationAt(error, __FILE__, line);
}

}  // namespace

ModuleResource LoadModuleResource(HMODULE module, const wchar_t* type, const wchar_t* name) {
  ModuleResource resource;
  if (!module) module = GetModuleHandleW(nullptr);
  HRSRC info = FindResourceW(module, name, type);
  if (!info) {
    resource.error = GetLastError();
    resource.status = ResourceStatus::kNotFound;
    TraceNotLoaded(type, name, resource.error, __LINE__);
    // Restores the failed call's error after tracing, so the caller's GetLastError reports
    // FindResourceW.
    SetLastError(resource.error);
    return resource;
  }
  resource.handle.reset(LoadResource(module, info));
  if (!resource.handle) {
    resource.error = GetLastError();
    resource.status = ResourceStatus::kNotLoaded;
    TraceNotLoaded(type, name, resource.error, __LINE__);
    SetLastError(resource.error);
    return resource;
  }
  // The size is taken before locking, so it is filled in even when the lock fails.
  resource.size = SizeofResource(module, info);
  resource.bytes = LockResource(resource.handle.get());
  if (!resource.bytes) {
    resource.error = GetLastError();
    resource.status = ResourceStatus::kNotLocked;
    TraceFailure(L"LockResource failed.");
    return resource;
  }
  resource.status = ResourceStatus::kOk;
  return resource;
}

}  // namespace qel
