#include "base/resourceloader.h"

#include "base/scoped.h"

namespace qel {

LoadedResource::~LoadedResource() {
  if (!loaded_) return;
  const LastErrorKeeper keep;
  FreeResource(loaded_);
}

ResourceStatus LoadedResource::Load(HMODULE module, const wchar_t* type, const wchar_t* name) {
  if (!module) module = GetModuleHandleW(nullptr);
  HRSRC info = FindResourceW(module, name, type);
  loaded_ = info ? LoadResource(module, info) : nullptr;
  if (!loaded_) return ResourceStatus::kNotFound;
  data_ = LockResource(loaded_);
  if (!data_) return ResourceStatus::kLockFailed;
  size_ = SizeofResource(module, info);
  if (size_ == 0) return ResourceStatus::kEmpty;
  return ResourceStatus::kOk;
}

}  // namespace qel
