#pragma once
// Holds a file open in another process (filelocker.exe) for as long as it lives, so that deleting,
// replacing or writing the file fails as it does when an application has it open.
#include <windows.h>

#include <string>

namespace qeltest {

// How the file is held.
enum class HoldMode {
  kExclusive,  // no sharing at all: nothing else can open, rename or delete it
  kRenamable,  // as a running program holds its image: readable and renamable, never written over
};

class FileLocker {
 public:
  // Starts the locker and waits until the file is held. IsLocked() tells whether that worked.
  explicit FileLocker(const std::wstring& path, DWORD holdMs = 60000, HoldMode mode = HoldMode::kExclusive);
  ~FileLocker();  // ends the locker, which releases the file
  FileLocker(const FileLocker&) = delete;
  FileLocker& operator=(const FileLocker&) = delete;
  bool IsLocked() const { return locked_; }
  DWORD ProcessId() const { return pid_; }
  void Release();

 private:
  HANDLE process_ = nullptr;
  DWORD pid_ = 0;
  bool locked_ = false;
};

}  // namespace qeltest
