#pragma once
// Embedded resources of a module: found, loaded, locked and sized in one step. The entry's skin,
// the script resources, the payload and any resource written out to a file go through it.
#include <windows.h>

namespace qel {

enum class ResourceStatus {
  kOk,
  kNotFound,    // FindResourceW or LoadResource failed (the last error tells why)
  kLockFailed,  // LockResource gave no data
  kEmpty,       // the size is 0
};

// The bytes of a loaded resource. Resource memory stays valid for the life of its module; the
// owner only balances the load (FreeResource) when it goes.
class LoadedResource {
 public:
  LoadedResource() = default;
  LoadedResource(const LoadedResource&) = delete;
  LoadedResource& operator=(const LoadedResource&) = delete;
  ~LoadedResource();

  // Loads resource `name` of `type` from `module` (null: the program's own module).
  ResourceStatus Load(HMODULE module, const wchar_t* type, const wchar_t* name);
  const void* Data() const { return data_; }
  DWORD Size() const { return size_; }

 private:
  HGLOBAL loaded_ = nullptr;
  const void* data_ = nullptr;
  DWORD size_ = 0;
};

}  // namespace qel
