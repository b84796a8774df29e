#pragma once
// Runs the install script's five events, one at a time.
#include <mutex>

class CInstallMgr {
 public:
  static CInstallMgr& Instance();
  virtual ~CInstallMgr() = default;

  void BeforeInit();
  void BeforeInstall();
  void OnInstall();
  void BeforeComplete();
  void AfterComplete();

 private:
  CInstallMgr() = default;
  void RunEvent(const char* name);
  std::recursive_mutex eventLock_;
};
