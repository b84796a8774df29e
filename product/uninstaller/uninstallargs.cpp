/*
 * Parses the uninstaller's arguments into UninstallArgs and quotes arguments so they can be passed
 * on to the working copy. ParseUninstallArgs copies every argument except "/InstallFolder=" into
 * passOn, including unknown ones. Each passed-on argument can then go through QuoteArgument, which
 * produces text that CommandLineToArgvW splits back into the same argument.
 */
#include "uninstallargs.h"

#include <cwchar>

#include "base/trace.h"

namespace qel {
namespace {

bool KeyIs(const std::wstring& arg, const wchar_t* key) { return _wcsicmp(arg.c_str(), key) == 0; }

// "/Key=value" -> value, when `arg` starts with `prefix` ("/Key=") ignoring case.
bool ValueOf(const std::wstring& arg, const wchar_t* prefix, std::optional<std::wstring>& value) {
  const size_t length = wcslen(prefix);
  // The prefix is compared ignoring case, so "/reasonid=7" matches "/ReasonID=" and yields "7".
  if (arg.size() < length || _wcsnicmp(arg.c_str(), prefix, length) != 0) return false;
  std::wstring text = arg.substr(length);
  // The cut applies to every key read through ValueOf, /InstallFolder included.
  if (text.size() > kMaxFeedbackLength) {
    TraceLine(L"Uninstall: %s cut to %u characters\r\n", prefix, static_cast<unsigned>(kMaxFeedbackLength));
    text.resize(kMaxFeedbackLength);
  }
  value = std::move(text);
  return true;
}

}  // namespace

UninstallArgs ParseUninstallArgs(const std::vector<std::wstring>& args) {
  UninstallArgs result;
  for (const std::wstring& arg : args) {
    std::optional<std::wstring> folder;
    // A later /InstallFolder replaces an earlier one.
    if (ValueOf(arg, L"/InstallFolder=", folder)) {
      result.installFolder = std::move(folder);
      continue;  // internal: never passed on
    }
    result.passOn.push_back(arg);
    // Flags must match the whole argument, so "/S=1" counts as unknown but is still passed on.
    if (KeyIs(arg, L"/S")) result.silent = true;
    else if (KeyIs(arg, L"/ClearUserData")) result.clearUserData = true;
    else if (KeyIs(arg, L"/KeepUserFolders")) result.keepUserFolders = true;
    else if (ValueOf(arg, L"/ReasonID=", result.reasonId)) {}
    else if (ValueOf(arg, L"/Contact=", result.contact)) {}
    else if (ValueOf(arg, L"/Suggest=", result.suggest)) {}
    else TraceLine(L"Uninstall: unknown argument ignored\r\n");
  }
  return result;
}

std::wstring QuoteArgument(const std::wstring& argument) {
  // An empty argument is still quoted, as "", so that it stays one argument.
  if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, plus one more to escape the quote: a\"b becomes
    // a\\\"b.
    if (c == L'"') quoted.append(backslashes * 2 + 1, L'\\');
    else quoted.append(backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  quoted += L'"';
  return quoted;
}

}  // namespace qel
