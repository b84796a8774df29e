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

  // Runs `action` under the event lock when no other thread is running an event, and returns
  // true; returns false at once, without running it, while another thread holds the lock.
  template <typename Action>
  bool RunIfIdle(Action&& action) {
    std::unique_lock<std::recursive_mutex> lock(eventLock_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    action();
    return true;
  }

 private:
  CInstallMgr() = default;
  void RunEvent(const char* name);
  std::recursive_mutex eventLock_;
};
