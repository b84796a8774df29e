#pragma once
// The uninstaller's command line.
//
//   Uninstall.exe [/S] [/ClearUserData] [/KeepUserFolders] [/ReasonID=id] [/Contact=text]
//                 [/Suggest=text]
//
// Keys are matched ignoring case. The copy that does the work gets the install folder as
// "/InstallFolder=path" from the first process.
#include <optional>
#include <string>
#include <vector>

namespace qel {

// Longest value kept for the feedback keys, in UTF-16 units; longer values are cut.
constexpr size_t kMaxFeedbackLength = 2048;

struct UninstallArgs {
  bool silent = false;
  bool clearUserData = false;
  bool keepUserFolders = false;
  std::optional<std::wstring> reasonId;
  std::optional<std::wstring> contact;
  std::optional<std::wstring> suggest;
  std::optional<std::wstring> installFolder;  // set only for the working copy
  std::vector<std::wstring> passOn;          // the user's arguments, for the working copy
};

UninstallArgs ParseUninstallArgs(const std::vector<std::wstring>& args);

// One argument quoted for CommandLineToArgvW.
std::wstring QuoteArgument(const std::wstring& argument);

}  // namespace qel
