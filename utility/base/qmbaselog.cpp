/*
 * Sets up and feeds the installer's daily spdlog file. InitLogger splits the given path into
 * folder and stem, prunes older logs of that stem with DeleteOldLogs, then stores a daily-sink
 * logger in the singleton and registers it as "both". WriteScriptLog always traces, but logs only
 * once InitLogger has succeeded.
 */
#include "base/qmbaselog.h"

#include <shlwapi.h>

#include <cstdio>
#include <cstring>
#include <exception>

#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/spdlog.h>

#include "base/scoped.h"
#include "base/strconv.h"
#include "base/trace.h"

CQMBaseLog& CQMBaseLog::Instance() {
  static CQMBaseLog instance;
  return instance;
}

CQMBaseLog::~CQMBaseLog() = default;

void CQMBaseLog::InitLogger(const char* ansiPath) {
  char buffer[MAX_PATH] = {};
  lstrcpynA(buffer, ansiPath ? ansiPath : "", MAX_PATH);
  // For C:\Temp\QMZaVoInstall.log this leaves C:\Temp\QMZaVoInstall, giving the stem QMZaVoInstall
  // and the folder C:\Temp.
  PathRemoveExtensionA(buffer);
  const std::string logName = PathFindFileNameA(buffer);
  PathRemoveFileSpecA(buffer);
  const std::string folder = buffer;

  SYSTEMTIME today;
  GetLocalTime(&today);
  qel::DeleteOldLogs(folder, logName, today);

  std::shared_ptr<spdlog::sinks::daily_file_sink_mt> sink;
  try {
    // Rotates at 23:59; false appends to today's existing file instead of truncating it.
    sink = std::make_shared<spdlog::sinks::daily_file_sink_mt>(ansiPath ? ansiPath : "", 23, 59, false);
  } catch (const spdlog::spdlog_ex& e) {
    OutputDebugStringA(e.what());
    return;
  } catch (...) {
    OutputDebugStringA("Unknown exception in InitLogger");
    return;
  }

  try {
    auto logger = std::make_shared<spdlog::logger>("both", sink);
    logger->set_level(spdlog::level::info);
    logger->set_pattern("[%Y-%m-%d %H:%M:%S.%e] [%^%l%$] [%t] %v", spdlog::pattern_time_type::local);
    logger->flush_on(spdlog::level::info);
    // Stored before registration, so the logger is still used if registering throws.
    logger_ = logger;
    // Dropping an earlier "both" first keeps register_logger from throwing on a duplicate name
    // when InitLogger runs again.
    spdlog::drop("both");
    spdlog::register_logger(logger);
  } catch (const std::exception& e) {
    OutputDebugStringA(e.what());
  } catch (...) {
    OutputDebugStringA("Unknown exception in InitLogger");
  }
}

namespace qel {

std::wstring InstallerLogPath() {
  wchar_t folder[MAX_PATH] = {};
  const DWORD length = GetTempPathW(MAX_PATH, folder);
  // When the call fails or the path does not fit, the folder is left empty.
  if (length == 0 || length >= MAX_PATH) folder[0] = L'\0';
  PathAddBackslashW(folder);
  return std::wstring(folder) + L"QMZaVoInstall.log";
}


void DeleteOldLogs(const std::string& folder, const std::string& logName, const SYSTEMTIME& today) {
  char todayName[MAX_PATH];
  // The year is unpadded; the month and day have two digits.
  snprintf(todayName, sizeof todayName, "%s_%d-%02d-%02d.log", logName.c_str(), today.wYear, today.wMonth, today.wDay);

  WIN32_FIND_DATAA entry;
  UniqueFindHandle find(FindFirstFileA((folder + "\\*.*").c_str(), &entry));
  if (!find) {
    // The console of a windowed process is absent, so this is normally seen by nobody.
    fputs("\xCB\xD1\xCB\xF7\xCA\xA7\xB0\xDC!", stdout);  // "search failed!" in code page 936
    return;
  }
  do {
    const char* name = entry.cFileName;
    if (strcmp(name, ".") == 0 || strcmp(name, "..") == 0) continue;
    if (strcmp(name, todayName) == 0) continue;
    const char* underscore = strchr(name, '_');
    const size_t stemLength = underscore ? static_cast<size_t>(underscore - name) : strlen(name);
    // The stem is the text before the first underscore, or the whole name. QMZaVoInstall_x.log
    // matches the stem QMZaVoInstall; QMZaVoInstall.log and QMZaVoInstallOld_x.log do not.
    if (stemLength == logName.size() && memcmp(name, logName.data(), stemLength) == 0) {
      DeleteFileA((folder + "\\" + name).c_str());
    }
  } while (FindNextFileA(find.get(), &entry));
}

void WriteScriptLog(const std::wstring& text, const char* sourceFile, int sourceLine) {
  TraceLine(L"%s", text.c_str());
  auto logger = CQMBaseLog::Instance().Logger();
  if (!logger) return;
  const char* fileName = sourceFile;
  // Keeps the text after the last slash or backslash, so the record names only the file.
  for (const char* p = sourceFile; *p; ++p) {
    if (*p == '/' || *p == '\\') fileName = p + 1;
  }
  try {
    logger->info("[{} Lua_Logout: {}] log:{}", fileName, sourceLine, WideToAnsi(text));
  } catch (...) {
    // A record that cannot be written is dropped; the trace already has the text.
  }
}

}  // namespace qel
