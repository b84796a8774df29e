#pragma once
// Move-only owners of Windows handles and a scope guard. Closing never changes the thread's
// last error, so a failure can be traced after the owner has gone out of scope.
#include <windows.h>

#include <utility>

namespace qel {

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
      const DWORD lastError = GetLastError();
      Traits::Close(old);
      SetLastError(lastError);
    }
  }
  // For out-parameters: releases what is held and hands out the slot.
  Value* put() { reset(); return &value_; }

 private:
  Value value_ = Traits::Invalid();
};

struct KernelHandleTraits {  // CreateMutex, OpenProcess, CreateFile (null-invalid kinds)
  using Value = HANDLE;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value v) { return v != nullptr && v != INVALID_HANDLE_VALUE; }
  static void Close(Value v) { CloseHandle(v); }
};
using UniqueHandle = UniqueResource<KernelHandleTraits>;

struct FindHandleTraits {
  using Value = HANDLE;
  static Value Invalid() { return INVALID_HANDLE_VALUE; }
  static bool IsValid(Value v) { return v != nullptr && v != INVALID_HANDLE_VALUE; }
  static void Close(Value v) { FindClose(v); }
};
using UniqueFindHandle = UniqueResource<FindHandleTraits>;

struct RegKeyTraits {
  using Value = HKEY;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value v) { return v != nullptr; }
  static void Close(Value v) { RegCloseKey(v); }
};
using UniqueRegKey = UniqueResource<RegKeyTraits>;

struct ModuleTraits {
  using Value = HMODULE;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value v) { return v != nullptr; }
  static void Close(Value v) { FreeLibrary(v); }
};
using UniqueModule = UniqueResource<ModuleTraits>;

struct LocalMemoryTraits {  // LocalAlloc and the security functions that allocate with it
  using Value = HLOCAL;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value v) { return v != nullptr; }
  static void Close(Value v) { LocalFree(v); }
};
using UniqueLocalMemory = UniqueResource<LocalMemoryTraits>;

struct GdiObjectTraits {  // fonts, brushes, pens, bitmaps
  using Value = HGDIOBJ;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value v) { return v != nullptr; }
  static void Close(Value v) { DeleteObject(v); }
};
using UniqueGdiObject = UniqueResource<GdiObjectTraits>;

// Runs a callable when the scope ends, on every way out, unless dismissed.
template <typename F>
class ScopeGuard {
 public:
  explicit ScopeGuard(F f) : f_(std::move(f)) {}
  ~ScopeGuard() {
    if (active_) {
      const DWORD lastError = GetLastError();
      f_();
      SetLastError(lastError);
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
