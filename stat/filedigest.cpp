/*
 * Computes SHA-256 digests of files with CNG and loads a library only when its contents match an
 * expected digest. During the hash and the LoadLibraryExW call, the file is held open with
 * read-only sharing. The traits structs let UniqueResource close the algorithm and hash handles on
 * every return path. FolderOfModule and FolderOfModuleAt give the directory of a loaded module.
 */
#include "stat/filedigest.h"

#include <bcrypt.h>

#include <vector>

#ifndef ERROR_INVALID_IMAGE_HASH
#define ERROR_INVALID_IMAGE_HASH 577L
#endif

namespace qel {
namespace {

struct AlgorithmTraits {
  using Value = BCRYPT_ALG_HANDLE;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value v) { return v != nullptr; }
  static void Close(Value v) { BCryptCloseAlgorithmProvider(v, 0); }
};
struct HashTraits {
  using Value = BCRYPT_HASH_HANDLE;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value v) { return v != nullptr; }
  static void Close(Value v) { BCryptDestroyHash(v); }
};

// NTSTATUS success and informational codes are non-negative.
bool Succeeded(NTSTATUS status) { return status >= 0; }

}  // namespace

bool Sha256OfOpenFile(HANDLE file, Sha256Digest& digest) {
  UniqueResource<AlgorithmTraits> algorithm;
  // CNG failures are reported as ERROR_NOT_SUPPORTED because an NTSTATUS is not a Win32 error
  // code.
  if (!Succeeded(BCryptOpenAlgorithmProvider(algorithm.put(), BCRYPT_SHA256_ALGORITHM, nullptr, 0))) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  // Because hash is declared after algorithm, it is destroyed before the provider it came from is
  // closed.
  UniqueResource<HashTraits> hash;
  if (!Succeeded(BCryptCreateHash(algorithm.get(), hash.put(), nullptr, 0, nullptr, 0, 0))) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  std::vector<UCHAR> buffer(64 * 1024);
  for (;;) {
    DWORD got = 0;
    // On a read failure, ReadFile's own last error is left in place.
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return false;
    // A zero-byte read means end of file, so an empty file yields the digest of empty input.
    if (got == 0) break;
    if (!Succeeded(BCryptHashData(hash.get(), buffer.data(), got, 0))) {
      SetLastError(ERROR_NOT_SUPPORTED);
      return false;
    }
  }
  // The digest array is 32 bytes, which is the SHA-256 output size, so BCryptFinishHash fills it
  // exactly.
  if (!Succeeded(BCryptFinishHash(hash.get(), digest.data(), static_cast<ULONG>(digest.size()), 0))) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  return true;
}

namespace {

// Only read sharing is allowed, so the handle keeps the file from being changed while it stays
// open.
UniqueHandle OpenLocked(const std::wstring& path) {
  // Readers may share the file (the loader opens it again); writers, renames and deletes may not.
  return UniqueHandle(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
}

}  // namespace

bool Sha256OfFile(const std::wstring& path, Sha256Digest& digest) {
  UniqueHandle file = OpenLocked(path);
  if (!file) return false;
  return Sha256OfOpenFile(file.get(), digest);
}

UniqueModule LoadLibraryWithDigest(const std::wstring& path, const Sha256Digest& expected) {
  // The handle stays open until this function returns, which covers both the hash and the
  // LoadLibraryExW call.
  UniqueHandle file = OpenLocked(path);
  if (!file) return UniqueModule();
  Sha256Digest actual{};
  if (!Sha256OfOpenFile(file.get(), actual)) return UniqueModule();
  // std::array compares element by element, so any differing byte rejects the library.
  if (actual != expected) {
    SetLastError(ERROR_INVALID_IMAGE_HASH);
    return UniqueModule();
  }
  // The libraries loaded this way import only system libraries, so the default search (which a
  // hardened process has narrowed to the system folder) serves their imports.
  return UniqueModule(LoadLibraryExW(path.c_str(), nullptr, 0));
}

std::wstring FolderOfModule(HMODULE module) {
  // The buffer starts at MAX_PATH and doubles while the name is truncated.
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::wstring();
    // GetModuleFileNameW returns the full buffer size when it truncates, so only a shorter length
    // is complete.
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    // Tries 260, 520, … up to 33280 characters, then gives up with "".
    if (path.size() >= 32768) return std::wstring();
    path.resize(path.size() * 2);
  }
  // Either kind of slash separates the folder; a name with no separator yields "".
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring FolderOfModuleAt(const void* address) {
  HMODULE module = nullptr;
  // With UNCHANGED_REFCOUNT the handle needs no FreeLibrary, but it is valid only while that
  // module stays loaded.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCWSTR>(address), &module)) {
    return std::wstring();
  }
  return FolderOfModule(module);
}

}  // namespace qel
