/*
 * RAII owners for test code. ComRef holds one interface pointer, filled through put(), and
 * releases it when destroyed. ComApartment initializes COM on the constructing thread and
 * uninitializes only if that call succeeded.
 */
#pragma once
// Test-side owners for COM: one interface pointer, and the calling thread's apartment.
#include <windows.h>
#include <objbase.h>

namespace qeltest {

template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() {
    if (p_) p_->Release();
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Meant for an empty ref: a pointer already held here is overwritten without Release.
  void** put() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

class ComApartment {
 public:
  ComApartment() : ok_(SUCCEEDED(CoInitialize(nullptr))) {}
  ~ComApartment() {
    if (ok_) CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool ok_;
};

}  // namespace qeltest
