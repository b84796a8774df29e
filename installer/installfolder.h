#pragma once
// Checks and texts of the dialog's start view: the install folder the user typed or picked, the
// free space it needs, the placeholder of the path field and the display scale.
#include <cstdint>
#include <functional>
#include <string>

// Creates the folder and its missing parents; true when it exists as a folder afterwards.
bool DirectoryUsable(const std::wstring& path);

// Empty when `path` may hold the product; otherwise the reason it may not (for the trace). The
// same folders are refused as by the install script: anything that is not a full path below a
// drive (a drive root, a UNC path), names with characters a folder cannot hold or relative
// components, the Windows, Program Files, profile and shell folders themselves and folders that
// contain one of them.
std::wstring RefusedInstallFolder(const std::wstring& path);

// The folder picked in the folder picker, with the product's base folder appended unless the
// picked folder's last component already is exactly that base folder.
std::wstring AppendInstallBase(const std::wstring& picked, const std::wstring& base);

// Replaces the first "$name$" placeholder of `text` (every occurrence of that token) by the
// value `lookup(name)`; the text is returned unchanged when it has no placeholder or the value
// is empty.
std::wstring SubstitutePlaceholder(const std::wstring& text,
                                   const std::function<std::wstring(const std::wstring& name)>& lookup);

// Bytes required for the install from its decimal text. False for text that is not an unsigned
// 64-bit decimal number.
bool ParseByteCount(const std::wstring& text, uint64_t& bytes);

// Free bytes of the volume holding `folder` (its first two characters, "C:"), 0 when unknown.
uint64_t FreeBytesOfDrive(const std::wstring& folder);

// The box text for too little free space, the requirement in MiB with two decimals.
std::wstring FreeSpaceMessage(uint64_t requiredBytes);

// The display scale the dialog applies for a monitor's DPI: 96, 120, 144, 168 or 192; a DPI
// below 96 is kept as it is.
int SnapDpi(int dpi);
