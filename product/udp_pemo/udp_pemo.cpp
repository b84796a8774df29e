// One UDP datagram per call: resolve (numeric addresses without a lookup, names with a bounded
// lookup), send, close.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "udp_pemo.h"

namespace {

class WinsockSession {
 public:
  WinsockSession() {
    WSADATA data;
    ok_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }
  ~WinsockSession() {
    if (ok_) WSACleanup();
  }
  WinsockSession(const WinsockSession&) = delete;
  WinsockSession& operator=(const WinsockSession&) = delete;
  bool ok() const { return ok_; }

 private:
  bool ok_ = false;
};

class UniqueSocket {
 public:
  explicit UniqueSocket(SOCKET s) : s_(s) {}
  ~UniqueSocket() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
  }
  UniqueSocket(const UniqueSocket&) = delete;
  UniqueSocket& operator=(const UniqueSocket&) = delete;
  SOCKET get() const { return s_; }

 private:
  SOCKET s_;
};

constexpr DWORD kLookupTimeoutMs = 2000;

// One name lookup on a thread of its own, so that a slow name server cannot hold the caller for
// longer than kLookupTimeoutMs. A lookup still running then is left to finish on its own; this
// library is pinned so that its code stays mapped for it.
struct Lookup {
  std::mutex lock;
  std::condition_variable done;
  bool finished = false;
  bool found = false;
  in_addr address{};
};

void PinThisLibrary() {
  static const int anchor = 0;
  HMODULE self = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCWSTR>(&anchor), &self);
}

bool LookUpName(const std::string& host, in_addr& address) {
  auto lookup = std::make_shared<Lookup>();
  std::thread worker;
  try {
    worker = std::thread([lookup, host] {
      WinsockSession session;
      addrinfo hints{};
      hints.ai_family = AF_INET;
      hints.ai_socktype = SOCK_DGRAM;
      hints.ai_protocol = IPPROTO_UDP;
      addrinfo* found = nullptr;
      in_addr result{};
      bool ok = false;
      if (session.ok() && getaddrinfo(host.c_str(), nullptr, &hints, &found) == 0 && found != nullptr) {
        if (found->ai_addrlen >= sizeof(sockaddr_in)) {
          result = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr;
          ok = true;
        }
        freeaddrinfo(found);
      }
      std::lock_guard<std::mutex> guard(lookup->lock);
      lookup->finished = true;
      lookup->found = ok;
      lookup->address = result;
      lookup->done.notify_all();
    });
  } catch (...) {
    return false;
  }
  bool finished = false;
  {
    std::unique_lock<std::mutex> lock(lookup->lock);
    finished = lookup->done.wait_for(lock, std::chrono::milliseconds(kLookupTimeoutMs),
                                     [&] { return lookup->finished; });
    if (finished) address = lookup->address;
  }
  if (finished) {
    // The thread is on its way out; wait for it, so none of its code runs once we return (the
    // library may be unloaded right after).
    worker.join();
    return lookup->found;
  }
  PinThisLibrary();
  worker.detach();
  return false;
}

bool Resolve(const char* host, uint16_t port, sockaddr_in& address) {
  memset(&address, 0, sizeof(address));
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  if (inet_pton(AF_INET, host, &address.sin_addr) == 1) return true;
  return LookUpName(host, address.sin_addr);
}

}  // namespace

extern "C" __declspec(dllexport) int32_t __stdcall udp_pemo_send(const char* host, int32_t port, const char* data,
                                                                 int32_t length) {
  if (host == nullptr || host[0] == '\0' || port < 1 || port > 65535) return 0;
  if (data == nullptr || length <= 0 || length > qel::udppemo::kMaxDatagram) return 0;
  if (strnlen(host, 256) >= 256) return 0;
  WinsockSession session;
  if (!session.ok()) return 0;
  sockaddr_in address;
  if (!Resolve(host, static_cast<uint16_t>(port), address)) return 0;
  UniqueSocket sock(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP));
  if (sock.get() == INVALID_SOCKET) return 0;
  const int sent = sendto(sock.get(), data, length, 0, reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  return sent == length ? 1 : 0;
}
