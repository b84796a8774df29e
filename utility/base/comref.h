#pragma once
// Owners for COM: one interface pointer, and the calling thread's COM initialisation. Releasing
// never changes the thread's last error.
#include <windows.h>
#include <objbase.h>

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

// Initialises COM (single-threaded apartment) for the calling thread and balances a successful
// initialisation when the scope ends.
class ComApartment {
 public:
  ComApartment() : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
  ~ComApartment() {
    if (!initialised_) return;
    const DWORD lastError = GetLastError();
    CoUninitialize();
    SetLastError(lastError);
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool initialised_;
};

}  // namespace qel
