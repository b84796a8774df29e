// "pemostat.dll", the product's statistics library. Settings calls store values; stat_install,
// stat_mutilaction and stat_offline send one UDP datagram each through udp_pemo.dll (fire and
// forget); stat_http_post posts one JSON report with libcurl and waits at most for its timeouts.
// Every message is one JSON object (statjson.h) and carries no personal data.
#include <winsock2.h>
#include <windows.h>
#include <bcrypt.h>

#include <curl/curl.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/scoped.h"
#include "pemostat_build.h"
#include "stat/filedigest.h"
#include "stat/pemostat.h"
#include "statjson.h"
#include "udp_pemo.h"
#include "udp_pemo_digest.h"

namespace qel::pemostat {
namespace {

// Both limits bound stat_http_post: 3 s for the connection and 8 s for the whole transfer, so one
// post holds its caller for about 8 s at most.
constexpr long kConnectTimeoutMs = 3000;
constexpr long kTotalTimeoutMs = 8000;
// Input over these limits is rejected, not cut: a URL of 4096 characters, a feedback body of 64
// KiB, 256 action ids per datagram and a host of 255 characters.
constexpr size_t kMaxUrl = 4096;
constexpr int32_t kMaxBody = 64 * 1024;
constexpr int32_t kMaxActions = 256;
constexpr size_t kMaxHost = 255;
constexpr const wchar_t* kProductKey = L"SOFTWARE\\QMZaVo";
constexpr const wchar_t* kClientIdValue = L"StatClientId";

// A default Address (empty host, port 0) means "not set". SendDatagram skips an address like that,
// so an unset destination sends nothing.
struct Address {
  std::string host;
  int32_t port = 0;
  bool valid() const { return !host.empty() && port >= 1 && port <= 65535; }
};

// "host" or "host:port"; a port written in the host replaces the port argument.
Address ParseAddress(const char* host, int32_t port) {
  // Worked example: host "host:9000" with port 80 gives host "host" and port 9000. Host "host"
  // with port 80 gives port 80.
  Address address;
  if (host == nullptr) return address;
  // strnlen stops at kMaxHost + 1 so that no more of the string is read than is needed to reject
  // it. A length of 256 or more fails.
  const size_t length = strnlen(host, kMaxHost + 1);
  if (length == 0 || length > kMaxHost) return address;
  std::string text(host, length);
  const size_t colon = text.rfind(':');
  // Only a text with exactly one colon is split. A text with several colons is kept whole as the
  // host, together with the port argument.
  if (colon != std::string::npos && text.find(':') == colon) {
    const std::string digits = text.substr(colon + 1);
    // Allowing at most five digits keeps std::stoi from overflowing. A value such as 99999 passes
    // this check and is then rejected by valid().
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) {
      return address;
    }
    port = std::stoi(digits);
    text.resize(colon);
  }
  // A text such as ":80" leaves an empty host and fails.
  if (text.empty()) return address;
  address.host = text;
  address.port = port;
  // Any invalid result falls back to a default Address, so the stored value is either complete or
  // unset.
  if (!address.valid()) address = Address();
  return address;
}

// Holds the settings and handles for the whole process. Every export takes lock before it reads or
// writes any member.
struct State {
  std::mutex lock;
  Identity identity;
  Address dispatch;
  // install starts from the built-in defaults, so stat_install has a destination without a call to
  // stat_install_addr.
  Address install{kDefaultInstallHost, kDefaultInstallPort};
  Address online, action, loginout, proxy;
  // Records the last kind accepted by stat_install. stat_http_post repeats that report when it is
  // given no body.
  int lastInstallKind = 1;
  bool initialised = false;
  // curlReady is true only after curl_global_init succeeded, so stat_close cleans up only what was
  // set up. pinned never goes back to false.
  bool curlReady = false;
  bool pinned = false;
  // udpLibrary keeps udp_pemo.dll loaded for as long as udpSend points into it. stat_close clears
  // both together.
  UniqueModule udpLibrary;
  udppemo::SendFn udpSend = nullptr;
};

State& TheState() {
  static State state;
  return state;
}

// Takes the address of a static inside this library, so the folder lookup is anchored on this
// module.
std::wstring LibraryFolder() {
  static const int anchor = 0;
  return FolderOfModuleAt(&anchor);
}

// Keeps this library loaded for the rest of the process: used when a thread of ours (a name lookup
// that outlived its request) may still run code inside it.
void PinLibrary(State& state) {
  // A pin cannot be undone, so a second call does nothing. Once pinned is set, stat_close also
  // leaves libcurl's global state in place.
  if (state.pinned) return;
  HMODULE self = nullptr;
  static const int anchor = 0;
  // FROM_ADDRESS picks the module that contains &anchor, which is this library. PIN keeps that
  // module mapped until the process ends, whatever FreeLibrary calls follow.
  state.pinned = GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                                    reinterpret_cast<LPCWSTR>(&anchor), &self) != FALSE;
}

// Turns 16 bytes from the system's preferred RNG into 32 lowercase hex characters. A failing RNG
// (negative status) gives an empty id.
std::string RandomClientId() {
  unsigned char bytes[16] = {};
  if (BCryptGenRandom(nullptr, bytes, sizeof(bytes), BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0) return std::string();
  static const char hex[] = "0123456789abcdef";
  std::string id;
  for (unsigned char b : bytes) {
    id += hex[b >> 4];
    id += hex[b & 15];
  }
  return id;
}

// Accepts exactly the form that RandomClientId produces, so a stored value that was edited or
// damaged is replaced.
bool IsClientId(const std::wstring& text) {
  if (text.size() != 32) return false;
  for (wchar_t c : text) {
    if (!((c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f'))) return false;
  }
  return true;
}

// The random id of this installation, kept in the product key under HKEY_CURRENT_USER.
std::string ClientId() {
  // Create-or-open, so that the very first run has a key to store its new id in.
  UniqueRegKey key;
  if (RegCreateKeyExW(HKEY_CURRENT_USER, kProductKey, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr,
                      key.put(), nullptr) == ERROR_SUCCESS) {
    wchar_t stored[40] = {};
    // One wchar_t is held back so stored always ends in NUL. An id of 32 characters takes 64
    // bytes, which fits within the 78 allowed.
    DWORD size = sizeof(stored) - sizeof(wchar_t);
    DWORD type = 0;
    if (RegQueryValueExW(key.get(), kClientIdValue, nullptr, &type, reinterpret_cast<BYTE*>(stored), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ && IsClientId(stored)) {
      std::string id;
      // Narrowing each character loses nothing, because IsClientId let through only ASCII hex.
      for (wchar_t c : std::wstring(stored)) id += static_cast<char>(c);
      return id;
    }
  }
  // Reached when the key could not be opened or the value is missing, of the wrong type or
  // malformed. The new id is stored only when both the key and the RNG succeeded. Otherwise the
  // next load makes yet another id.
  const std::string id = RandomClientId();
  if (key && !id.empty()) {
    const std::wstring wide(id.begin(), id.end());
    // The size includes the terminating NUL, so 32 characters give 66 bytes.
    RegSetValueExW(key.get(), kClientIdValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                   static_cast<DWORD>((wide.size() + 1) * sizeof(wchar_t)));
  }
  return id;
}

// udp_pemo.dll from this library's own folder, only the copy this build produced.
udppemo::SendFn UdpSender(State& state) {
  // The sender is cached after the first successful load. A failed load is tried again on the next
  // send.
  if (state.udpSend) return state.udpSend;
  const std::wstring folder = LibraryFolder();
  if (folder.empty()) return nullptr;
  Sha256Digest expected{};
  memcpy(expected.data(), kUdpPemoSha256, expected.size());
  UniqueModule library = LoadLibraryWithDigest(folder + L"\\" + kUdpLibraryFile, expected);
  if (!library) return nullptr;
  auto send = reinterpret_cast<udppemo::SendFn>(GetProcAddress(library.get(), udppemo::kSendExport));
  // When the export is missing, library is released on return and nothing is cached.
  if (!send) return nullptr;
  // Stored only after the export was found, so udpSend is never set without its library.
  state.udpLibrary = std::move(library);
  state.udpSend = send;
  return send;
}

// The caller holds state.lock. Returns false before stat_init, after stat_close and for an unset
// destination. Returns true only when udp_pemo_send returns 1. A message over kMaxDatagram is
// refused there.
bool SendDatagram(State& state, const Address& to, const std::string& message) {
  if (!state.initialised || !to.valid()) return false;
  udppemo::SendFn send = UdpSender(state);
  if (!send) return false;
  return send(to.host.c_str(), to.port, message.data(), static_cast<int32_t>(message.size())) == 1;
}

// Kind 2 maps to "uninstall". Kinds 1 and 3 both map to "install".
const char* InstallKindName(int kind) { return kind == 2 ? "uninstall" : "install"; }

// A libcurl write callback that accepts every byte and keeps none. Returning size * count tells
// libcurl that all of the data was handled, so the transfer goes on.
size_t DiscardBody(char*, size_t size, size_t count, void*) { return size * count; }

}  // namespace
}  // namespace qel::pemostat

using namespace qel::pemostat;

#define PEMOSTAT_EXPORT extern "C" __declspec(dllexport)

// Can be called again: curl_global_init is retried until it succeeds. initialised is set even when
// this returns 0 or libcurl failed. It returns 1 when install or dispatch holds a usable address.
PEMOSTAT_EXPORT int32_t __stdcall stat_init() {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  if (!state.curlReady) state.curlReady = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
  // The client id is read or made once and survives stat_close.
  if (state.identity.clientId.empty()) state.identity.clientId = ClientId();
  state.initialised = true;
  return (state.install.valid() || state.dispatch.valid()) ? 1 : 0;
}

PEMOSTAT_EXPORT void __stdcall stat_proxy(const char* host, int32_t port) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  state.proxy = ParseAddress(host, port);
}

// Expands to five setters. Each replaces its address as a whole, so an invalid argument clears an
// address that was set before.
#define PEMOSTAT_ADDRESS_SETTER(name, field)                      \
  PEMOSTAT_EXPORT void __stdcall name(const char* host, int32_t port) { \
    State& state = TheState();                                    \
    std::lock_guard<std::mutex> guard(state.lock);                \
    state.field = ParseAddress(host, port);                       \
  }
PEMOSTAT_ADDRESS_SETTER(stat_dispatch_addr, dispatch)
PEMOSTAT_ADDRESS_SETTER(stat_online_addr, online)
PEMOSTAT_ADDRESS_SETTER(stat_action_addr, action)
PEMOSTAT_ADDRESS_SETTER(stat_install_addr, install)
PEMOSTAT_ADDRESS_SETTER(stat_loginout_addr, loginout)
#undef PEMOSTAT_ADDRESS_SETTER

PEMOSTAT_EXPORT void __stdcall stat_unionid(int32_t unionId) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  state.identity.unionId = unionId;
}

PEMOSTAT_EXPORT void __stdcall stat_appid(int32_t appId) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  state.identity.appId = appId;
}

PEMOSTAT_EXPORT void __stdcall stat_level(int32_t level) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  state.identity.level = level;
}

PEMOSTAT_EXPORT void __stdcall stat_version(const char* version) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  if (version == nullptr) return;
  // A version of 64 characters or more is ignored and the previous one stays. The strnlen bound
  // keeps the read within 64 bytes.
  const size_t length = strnlen(version, 64);
  if (length < 64) state.identity.version.assign(version, length);
}

PEMOSTAT_EXPORT void __stdcall stat_version_ex(int32_t major, int32_t minor, int32_t build, int32_t revision) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  state.identity.version = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(build) + "." +
                           std::to_string(revision);
}

PEMOSTAT_EXPORT void __stdcall stat_online() {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  // Online and offline reports both go to the dispatch address, and the send result is not passed
  // back.
  SendDatagram(state, state.dispatch, Report("online", state.identity).Finish());
}

PEMOSTAT_EXPORT void __stdcall stat_offline() {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  SendDatagram(state, state.dispatch, Report("offline", state.identity).Finish());
}

PEMOSTAT_EXPORT void __stdcall stat_mutilaction(const int32_t* actionIds, int32_t count, int32_t flag) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  // Accepts 1 to 256 ids. The ids are copied before the report is built.
  if (actionIds == nullptr || count <= 0 || count > kMaxActions) return;
  const std::vector<int32_t> ids(actionIds, actionIds + count);
  SendDatagram(state, state.dispatch, Report("action", state.identity).Numbers("actions", ids).Finish());
}

PEMOSTAT_EXPORT void __stdcall stat_action(int32_t actionId) {
  // A single action is sent as a batch of one.
  stat_mutilaction(&actionId, 1, 0);
}

PEMOSTAT_EXPORT int32_t __stdcall stat_install(int32_t kind) {
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  // Only kinds 1, 2 and 3 are sent. Any other kind returns 0 and leaves lastInstallKind unchanged.
  if (kind != 1 && kind != 2 && kind != 3) return 0;
  // Recorded before the send, so even a lost datagram sets the report that a later stat_http_post
  // repeats.
  state.lastInstallKind = kind;
  const std::string message =
      Report(InstallKindName(kind), state.identity).Number("install_kind", kind).Finish();
  // Install reports go to the install address, not to the dispatch address.
  return SendDatagram(state, state.install, message) ? 1 : 0;
}

PEMOSTAT_EXPORT int32_t __stdcall stat_app_install(int32_t appId, int32_t kind) {
  return 0;
}

// Everything needed from state is copied under the lock, and the lock is released before the
// network work. This keeps the other exports from waiting up to 8 s. With a body, a "feedback"
// report carries it as text. Without one, the last install report is sent again.
PEMOSTAT_EXPORT int32_t __stdcall stat_http_post(const char* url, const char* body, int32_t length, int32_t flag) {
  State& state = TheState();
  std::string message;
  std::string target;
  {
    std::lock_guard<std::mutex> guard(state.lock);
    if (!state.initialised || !state.curlReady || url == nullptr) return 0;
    const size_t urlLength = strnlen(url, kMaxUrl + 1);
    if (urlLength == 0 || urlLength > kMaxUrl) return 0;
    target.assign(url, urlLength);
    if (body != nullptr && length > 0) {
      // A non-empty body over 64 KiB refuses the whole post. JsonString escapes the body and
      // replaces any bytes that are not UTF-8.
      if (length > kMaxBody) return 0;
      message = Report("feedback", state.identity).Text("text", std::string_view(body, length)).Finish();
    } else {
      message = Report(InstallKindName(state.lastInstallKind), state.identity)
                    .Number("install_kind", state.lastInstallKind)
                    .Finish();
    }
  }

  CURL* curl = curl_easy_init();
  if (curl == nullptr) return 0;
  // Each post builds its own handle and header list and frees them below.
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
  curl_easy_setopt(curl, CURLOPT_URL, target.c_str());
  // Only http and https are allowed, with no redirects. NOSIGNAL keeps libcurl from using signals
  // for its timeouts.
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs);
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // POSTFIELDS does not copy the data, so message has to live until curl_easy_perform returns,
  // which it does as a local.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, message.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(message.size()));
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(curl, CURLOPT_USERAGENT, "pemostat/1.0");
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &DiscardBody);
  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  // status stays 0 when no response arrived.
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t lookupTime = 0;
  curl_easy_getinfo(curl, CURLINFO_NAMELOOKUP_TIME_T, &lookupTime);
  curl_easy_cleanup(curl);
  curl_slist_free_all(headers);
  // A timeout with a name-lookup time of 0 means resolution never finished. Pinning also makes
  // stat_close keep libcurl's global state for that thread.
  if (result == CURLE_OPERATION_TIMEDOUT && lookupTime == 0) {
    // The name lookup thread was left running; it must never find this library unloaded.
    std::lock_guard<std::mutex> guard(state.lock);
    PinLibrary(state);
  }
  // Returns 1 only for a finished transfer with a 2xx status. Redirects are not followed, so a 3xx
  // counts as failure.
  return (result == CURLE_OK && status >= 200 && status < 300) ? 1 : 0;
}

// Unloads udp_pemo.dll, cleans up libcurl unless the library is pinned, and marks the state
// uninitialised. Sends then fail until stat_init runs again. Identity and addresses are kept.
PEMOSTAT_EXPORT void __stdcall stat_close(int32_t waitHint) {
  // Every send is synchronous and bounded, so nothing is in flight here.
  State& state = TheState();
  std::lock_guard<std::mutex> guard(state.lock);
  // The pointer is cleared before the library is freed, so it never points into unloaded code.
  state.udpSend = nullptr;
  state.udpLibrary.reset();
  if (state.curlReady && !state.pinned) {
    curl_global_cleanup();
    state.curlReady = false;
  }
  state.initialised = false;
}
