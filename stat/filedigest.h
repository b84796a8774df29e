#pragma once
// SHA-256 of files, and loading a library only when its file has a digest known at build time:
// a library beside a downloaded program sits in a folder anyone may write to.
#include <windows.h>

#include <array>
#include <cstdint>
#include <string>

#include "base/scoped.h"

namespace qel {

using Sha256Digest = std::array<uint8_t, 32>;

// Hashes the rest of an open file from its current position. False when a read or the system's
// hash provider fails.
bool Sha256OfOpenFile(HANDLE file, Sha256Digest& digest);
bool Sha256OfFile(const std::wstring& path, Sha256Digest& digest);

// Loads the library at `path` (a full path; no search) when its content has the digest
// `expected`. The file is held open without write or delete sharing from the hash to the end of
// the load, so it cannot be swapped in between. Returns an empty owner otherwise, with the last
// error set (ERROR_INVALID_IMAGE_HASH for a digest mismatch).
UniqueModule LoadLibraryWithDigest(const std::wstring& path, const Sha256Digest& expected);

// Folder of the module that holds `address` (no trailing backslash); "" on failure.
std::wstring FolderOfModuleAt(const void* address);
std::wstring FolderOfModule(HMODULE module);

}  // namespace qel
