#pragma once
// "udp_pemo.dll": sends one UDP datagram, fire and forget. Loaded by the statistics library by full
// path from its own folder.
#include <cstdint>

namespace qel::udppemo {

// host: NUL-terminated IPv4 address or host name; port 1..65535; data/length: the datagram
// (at most kMaxDatagram bytes). Returns 1 when the datagram was handed to the network, else 0.
using SendFn = int32_t(__stdcall*)(const char* host, int32_t port, const char* data, int32_t length);
inline constexpr const char* kSendExport = "udp_pemo_send";
inline constexpr int32_t kMaxDatagram = 8192;

}  // namespace qel::udppemo
