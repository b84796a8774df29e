#pragma once
// The installer's dated log file in the temporary folder, written only on behalf of scripts.
#include <windows.h>

#include <memory>
#include <string>

namespace spdlog { class logger; }

class CQMBaseLog {
 public:
  static CQMBaseLog& Instance();
  virtual ~CQMBaseLog();

  // `ansiPath` is the base path ("...\QMZaVoInstall.log") in the thread's ANSI code page. Deletes
  // the earlier logs of that name, then opens today's file QMZaVoInstall_YYYY-MM-DD.log. A failure
  // goes to the debugger output and leaves the logger empty: the installer runs on with the trace.
  void InitLogger(const char* ansiPath);

  std::shared_ptr<spdlog::logger> Logger() const { return logger_; }

 private:
  CQMBaseLog() = default;
  std::shared_ptr<spdlog::logger> logger_;
};

namespace qel {

// The log's base path: the temporary folder (GetTempPathW, with a trailing backslash) followed by
// "QMZaVoInstall.log". The installer and the script runner open the log with it.
std::wstring InstallerLogPath();

// Deletes every entry of `folder` whose name, cut at its first "_", equals `logName`, except the
// file named for `today` ("<logName>_Y-MM-DD.log").
void DeleteOldLogs(const std::string& folder, const std::string& logName, const SYSTEMTIME& today);

// Writes a script's text to the trace and, when the log is open, as one info record whose message
// is "[<file> Lua_Logout: <line>] log:<text>" (text in the ANSI code page).
void WriteScriptLog(const std::wstring& text, const char* sourceFile, int sourceLine);

}  // namespace qel
