#pragma once
// The installer's native client of the statistics library: loads "pemostat.dll" from the
// installer's folder (only the build's own copy, checked by its SHA-256 digest), tells it the
// product's identity and where to report, and reports the user's install options from the pool's
// worker so the dialog never waits. Without the library it stays inert.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

#include "stat/pemostat.h"
#include "stat/singleton.h"
#include "stat/threadpool.h"

namespace qel {

class QMStatModule : public ThreadPoolImpl,
                     public CSingleT<QMStatModule>,
                     public std::enable_shared_from_this<QMStatModule> {
 public:
  static constexpr int32_t kAppId = 111;
  static constexpr int32_t kUnionIdFallback = 4003;
  static constexpr int32_t kSmallestUnionId = 100;
  static constexpr int32_t kDispatchPort = 8700;
  static constexpr int32_t kCloseArgument = 200;
  // Install options reported when the install starts.
  static constexpr int32_t kActionDesktopShortcutOn = 25103;
  static constexpr int32_t kActionDesktopShortcutOff = 25104;
  static constexpr int32_t kActionAutoStartupOn = 25105;
  static constexpr int32_t kActionAutoStartupOff = 25106;

  ~QMStatModule() override = default;

  // Starts the pool, loads the library and hands it the identity and the dispatch address.
  // Returns the library's stat_init result; false when the library is absent or not genuine.
  bool Init(const std::wstring& regKeyPath, const std::wstring& dispatchHost, const std::wstring& dataSubPath);
  // Queues one action report; true once queued.
  bool PostAction(int actionId);
  // Stops the pool (reports not yet started are dropped), closes and unloads the library.
  void Uninit();

  bool LibraryLoaded() const { return library_ != nullptr; }

 private:
  friend class CSingleT<QMStatModule>;
  QMStatModule() = default;

  int32_t ReadUnionId() const;
  void ClearEntryPoints();
  void RecordAction(int actionId) const;

  struct EntryPoints {
    pemostat::StatInitFn stat_init;
    pemostat::StatProxyFn stat_proxy;
    pemostat::StatAddrFn stat_dispatch_addr;
    pemostat::StatAddrFn stat_online_addr;
    pemostat::StatAddrFn stat_action_addr;
    pemostat::StatAddrFn stat_install_addr;
    pemostat::StatAddrFn stat_loginout_addr;
    pemostat::StatUnionIdFn stat_unionid;
    pemostat::StatAppIdFn stat_appid;
    pemostat::StatLevelFn stat_level;
    pemostat::StatVersionFn stat_version;
    pemostat::StatVersionExFn stat_version_ex;
    pemostat::StatOnlineFn stat_online;
    pemostat::StatOfflineFn stat_offline;
    pemostat::StatActionFn stat_action;
    pemostat::StatMutilActionFn stat_mutilaction;
    pemostat::StatInstallFn stat_install;
    pemostat::StatCloseFn stat_close;
    pemostat::StatAppInstallFn stat_app_install;
    pemostat::StatHttpPostFn stat_http_post;
  };
  static_assert(sizeof(EntryPoints) == 20 * sizeof(void*), "one slot per export");

  EntryPoints entry_{};
  HMODULE library_ = nullptr;
  int32_t appId_ = 0;
  std::wstring regKeyPath_;
  std::wstring dispatchHost_;
  std::wstring recordFile_;  // per-user record of reports; empty: none kept
};

}  // namespace qel
