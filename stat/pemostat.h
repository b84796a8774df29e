#pragma once
// Interface of the product's statistics library "pemostat.dll": stdcall exports, every argument
// 32 bits wide, strings NUL-terminated 8-bit text. Settings are accepted before and after
// stat_init; stat_close is the last call; the library is never used from two threads at once.
#include <cstdint>

namespace qel::pemostat {

using StatInitFn = int32_t(__stdcall*)();
using StatProxyFn = void(__stdcall*)(const char* host, int32_t port);
using StatAddrFn = void(__stdcall*)(const char* host, int32_t port);  // dispatch, online, action,
                                                                      // install, loginout
using StatUnionIdFn = void(__stdcall*)(int32_t unionId);
using StatAppIdFn = void(__stdcall*)(int32_t appId);
using StatLevelFn = void(__stdcall*)(int32_t level);
using StatVersionFn = void(__stdcall*)(const char* version);
using StatVersionExFn = void(__stdcall*)(int32_t major, int32_t minor, int32_t build, int32_t revision);
using StatOnlineFn = void(__stdcall*)();
using StatOfflineFn = void(__stdcall*)();
using StatActionFn = void(__stdcall*)(int32_t actionId);
using StatMutilActionFn = void(__stdcall*)(const int32_t* actionIds, int32_t count, int32_t flag);
// kind: 1 new install, 3 install over an existing one, 2 uninstall. Returns 1 when sent.
using StatInstallFn = int32_t(__stdcall*)(int32_t kind);
using StatCloseFn = void(__stdcall*)(int32_t waitHint);
using StatAppInstallFn = int32_t(__stdcall*)(int32_t appId, int32_t kind);
// Returns 1 when the server answered with a 2xx status, else 0.
using StatHttpPostFn = int32_t(__stdcall*)(const char* url, const char* body, int32_t length, int32_t flag);

// Export names in the order the statistics module keeps its entry points.
inline constexpr const char* kExportNames[20] = {
    "stat_init",       "stat_proxy",       "stat_dispatch_addr", "stat_online_addr",
    "stat_action_addr", "stat_install_addr", "stat_loginout_addr", "stat_unionid",
    "stat_appid",      "stat_level",       "stat_version",      "stat_version_ex",
    "stat_online",     "stat_offline",     "stat_action",       "stat_mutilaction",
    "stat_install",    "stat_close",       "stat_app_install",  "stat_http_post",
};

inline constexpr const wchar_t* kLibraryFile = L"pemostat.dll";
inline constexpr const wchar_t* kUdpLibraryFile = L"udp_pemo.dll";

}  // namespace qel::pemostat
