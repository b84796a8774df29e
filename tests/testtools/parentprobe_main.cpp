// Stands in for an installed application: records how it was started in "started.txt" beside
// itself (the executable name and id of its parent process, "?" for a parent that has ended,
// and its own command line), then ends.
#include <windows.h>

#include <string>

#include "base/scoped.h"
#include "base/strconv.h"
#include "parentprocess.h"

int wmain() {
  wchar_t path[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring report = path;
  report = report.substr(0, report.rfind(L'\\') + 1) + L"started.txt";
  DWORD parent = 0;
  std::wstring parentName = qeltest::ParentProcessName(parent);
  if (parentName.empty()) parentName = L"?";
  const std::string name = qel::WideToUtf8(parentName);
  const std::string text = "parent=" + name + "\nparentpid=" + std::to_string(parent) + "\nargs=" +
                           qel::WideToUtf8(GetCommandLineW()) + "\n";
  const std::wstring partial = report + L".part";
  qel::UniqueHandle file(CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  if (!file) return 1;
  DWORD written = 0;
  WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  file.reset();
  MoveFileExW(partial.c_str(), report.c_str(), MOVEFILE_REPLACE_EXISTING);
  return 0;
}
