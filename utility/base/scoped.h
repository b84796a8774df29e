#pragma once
// Move-only owners of Windows handles and a scope guard (COM owners: comref.h). Closing never
// changes the thread's last error, so a failure can be traced after the owner has gone out of scope.
#include <windows.h>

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
using UniqueLocalMemory = UniqueWith<HLOCAL, &LocalFree>;  // LocalAlloc and the functions allocating with it

using UniqueGdiObject = UniqueWith<HGDIOBJ, &DeleteObject>;  // fonts, brushes, pens, bitmaps

// Runs a callable when the scope ends, on every way out, unless dismissed.
template <typename F>
class ScopeGuard {
 public:
  explicit ScopeGuard(F f) : f_(std::move(f)) {}
  ~ScopeGuard() {
    if (active_) {
      const LastErrorKeeper keep;
      f_();
    }
  }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;
  void Dismiss() { active_ = false; }

 private:
  F f_;
  bool active_ = true;
};

}  // namespace qel
