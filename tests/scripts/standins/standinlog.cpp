#include "standinlog.h"

#include <windows.h>

#include "base/scoped.h"
#include "base/strconv.h"

namespace standin {

void Record(const std::string& line) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetEnvironmentVariableW(L"QEL_STANDIN_LOG", path, MAX_PATH);
  // Nothing is recorded when the variable is unset, or when the path did not fit (the returned
  // length is then the size needed).
  if (length == 0 || length >= MAX_PATH) return;
  qel::UniqueHandle file(CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return;
  const std::string data = line + "\n";
  DWORD written = 0;
  WriteFile(file.get(), data.data(), static_cast<DWORD>(data.size()), &written, nullptr);
}

std::string Text(const wchar_t* text) { return text ? qel::WideToUtf8(text) : "(null)"; }
std::string Text(const char* text) { return text ? std::string(text) : "(null)"; }

}  // namespace standin
