#pragma once
// Owners for COM: one interface pointer, and the calling thread's COM (or OLE) initialisation.
// Releasing never changes the thread's last error.
#include <windows.h>
#include <objbase.h>
#include <ole2.h>

#include "base/scoped.h"

namespace qel {

// Owns one COM interface pointer.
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
      const LastErrorKeeper keep;
      p_->Release();
      p_ = nullptr;
    }
  }

 private:
  T* p_ = nullptr;
};

// Balances a successful CoInitialize or OleInitialize of the calling thread when the scope ends.
class ApartmentScope {
 public:
  enum Kind { kCom, kOle };
  explicit ApartmentScope(Kind kind = kCom) : kind_(kind) {
    initialised_ = SUCCEEDED(kind == kCom ? CoInitialize(nullptr) : OleInitialize(nullptr));
  }
  ~ApartmentScope() {
    if (!initialised_) return;
    const LastErrorKeeper keep;
    if (kind_ == kCom) CoUninitialize();
    else OleUninitialize();
  }
  ApartmentScope(const ApartmentScope&) = delete;
  ApartmentScope& operator=(const ApartmentScope&) = delete;

 private:
  Kind kind_;
  bool initialised_ = false;
};

// The single-threaded apartment of the calling thread.
using ComApartment = ApartmentScope;

}  // namespace qel
