/*
 * Runs the install script's named events through the script engine, one event at a time, under a
 * single recursive lock. The five public event methods all go through RunEvent. RunIfIdle in the
 * header uses the same lock, so it can tell whether another thread is inside an event.
 */
#include "installmgr.h"

#include "qelscriptengine/qelscriptengine.h"

CInstallMgr& CInstallMgr::Instance() {
  static CInstallMgr manager;
  return manager;
}

void CInstallMgr::RunEvent(const char* name) {
  // The mutex is recursive, so code that runs on the thread already inside an event can take the
  // lock again. Another thread blocks here until the running event returns.
  std::lock_guard<std::recursive_mutex> lock(eventLock_);
  QELScriptEngine::Instance().CallScriptEvent(name);
}

void CInstallMgr::BeforeInit() { RunEvent("QELSE_BeforeInit"); }
void CInstallMgr::BeforeInstall() { RunEvent("QELSE_BeforeInstall"); }
void CInstallMgr::OnInstall() { RunEvent("QELSE_OnInstall"); }
void CInstallMgr::BeforeComplete() { RunEvent("QELSE_BeforeComplete"); }
void CInstallMgr::AfterComplete() { RunEvent("QELSE_AfterComplete"); }
