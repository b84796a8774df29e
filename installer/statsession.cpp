/*
 * Sets up and tears down libcurl's global state and the statistics module around an interactive
 * run, and posts the two install-option actions. BeginStatistics must come before any report and
 * EndStatistics after the last.
 */
#include "statsession.h"

#include <curl/curl.h>

#include "stat/qmstatmodule.h"

namespace {
constexpr wchar_t kProductRegistryKey[] = L"SOFTWARE\\QMZaVo";
}

void BeginStatistics() {
  // libcurl's global state is set up before the statistics module starts. EndStatistics tears them
  // down in reverse order.
  curl_global_init(CURL_GLOBAL_ALL);
  qel::QMStatModule::Instance()->Init(kProductRegistryKey, QEL_STAT_DISPATCH_HOST_W, L"");
}

void ReportInstallOptions(bool desktopShortcut, bool startWithWindows) {
  auto stat = qel::QMStatModule::Instance();
  stat->PostAction(desktopShortcut ? qel::QMStatModule::kActionDesktopShortcutOn
                                   : qel::QMStatModule::kActionDesktopShortcutOff);
  stat->PostAction(startWithWindows ? qel::QMStatModule::kActionAutoStartupOn
                                    : qel::QMStatModule::kActionAutoStartupOff);
}

void EndStatistics() {
  // The module is shut down first, so no request is still using libcurl when curl_global_cleanup
  // runs.
  qel::QMStatModule::Instance()->Uninit();
  curl_global_cleanup();
}
