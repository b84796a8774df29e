#pragma once
// Owner of one COM interface pointer: released when the owner goes away, without changing the
// thread's last error.
#include <windows.h>

namespace qel {

template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() { reset(); }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void** put() {
    reset();
    return reinterpret_cast<void**>(&p_);
  }
  void reset() {
    if (p_) {
      const DWORD lastError = GetLastError();
      p_->Release();
      SetLastError(lastError);
      p_ = nullptr;
    }
  }

 private:
  T* p_ = nullptr;
};

}  // namespace qel
