#pragma once
// Move-only owners of Windows handles, COM pointers and COM apartments. Closing never changes the
// thread's last error, so a failure can be traced after the owner has gone out of scope.
#include <windows.h>
#include <objbase.h>
#include <ole2.h>

#include <cstdint>
#include <utility>

namespace qel {

// Saves the thread's last error and puts it back when the scope ends.
class LastErrorKeeper {
 public:
  LastErrorKeeper() : saved_(GetLastError()) {}
  ~LastErrorKeeper() { SetLastError(saved_); }
  LastErrorKeeper(const LastErrorKeeper&) = delete;
  LastErrorKeeper& operator=(const LastErrorKeeper&) = delete;

 private:
  DWORD saved_;
};

template <typename Traits>
class UniqueResource {
 public:
  using Value = typename Traits::Value;

  UniqueResource() = default;
  explicit UniqueResource(Value value) : value_(value) {}
  ~UniqueResource() { reset(); }
  UniqueResource(const UniqueResource&) = delete;
  UniqueResource& operator=(const UniqueResource&) = delete;
  UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
  UniqueResource& operator=(UniqueResource&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }

  Value get() const { return value_; }
  explicit operator bool() const { return Traits::IsValid(value_); }
  Value release() { return std::exchange(value_, Traits::Invalid()); }
  void reset(Value value = Traits::Invalid()) {
    Value old = std::exchange(value_, value);
    if (Traits::IsValid(old)) {
      const LastErrorKeeper keep;
      Traits::Close(old);
    }
  }
  // For out-parameters: releases what is held and hands out the slot.
  Value* put() { reset(); return &value_; }

 private:
  Value value_ = Traits::Invalid();
};

// Traits of the common kind: one close function and one invalid value.
template <typename T, auto CloseFunction, intptr_t InvalidValue = 0>
struct CloseTraits {
  using Value = T;
  static Value Invalid() { return (Value)(InvalidValue); }
  static bool IsValid(Value v) { return v != Invalid(); }
  static void Close(Value v) { CloseFunction(v); }
};

// The one-line form of an owner: UniqueWith<SC_HANDLE, &CloseServiceHandle>.
template <typename T, auto CloseFunction, intptr_t InvalidValue = 0>
using UniqueWith = UniqueResource<CloseTraits<T, CloseFunction, InvalidValue>>;

struct KernelHandleTraits {  // CreateMutex, OpenProcess, CreateFile (null and INVALID_HANDLE_VALUE)
  using Value = HANDLE;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value v) { return v != nullptr && v != INVALID_HANDLE_VALUE; }
  static void Close(Value v) { CloseHandle(v); }
};
using UniqueHandle = UniqueResource<KernelHandleTraits>;
using UniqueFindHandle = UniqueWith<HANDLE, &FindClose, -1>;
using UniqueRegKey = UniqueWith<HKEY, &RegCloseKey>;
using UniqueModule = UniqueWith<HMODULE, &FreeLibrary>;
using UniqueLocal = UniqueWith<HLOCAL, &LocalFree>;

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

}  // namespace qel
