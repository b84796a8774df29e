// Stand-in for the product's statistics library "pemostat.dll": every export records its call.
// stat_init answers false when QEL_STANDIN_STAT_INIT is "0"; stat_http_post answers 1 (sent).
#include <windows.h>

#include <string>

#include "standinlog.h"

namespace {
// Decimal text of a long argument for the recorded lines.
std::string Num(long value) { return std::to_string(value); }
}  // namespace

extern "C" {
__declspec(dllexport) BOOL __stdcall stat_init() {
  wchar_t value[8] = {};
  // Refuses only when the value is exactly "0": GetEnvironmentVariableW then returns length 1. An
  // unset variable returns 0, "00" returns 2, and a value too long for the buffer returns the size
  // needed; all of these are accepted.
  const bool refuse = GetEnvironmentVariableW(L"QEL_STANDIN_STAT_INIT", value, 8) == 1 && value[0] == L'0';
  // Recorded before answering, so a refused call still appears in the log.
  standin::Record("stat_init()");
  return refuse ? FALSE : TRUE;
}
__declspec(dllexport) void __stdcall stat_appid(long id) { standin::Record("stat_appid(" + Num(id) + ")"); }
__declspec(dllexport) void __stdcall stat_unionid(long id) { standin::Record("stat_unionid(" + Num(id) + ")"); }
__declspec(dllexport) void __stdcall stat_level(long level) { standin::Record("stat_level(" + Num(level) + ")"); }
__declspec(dllexport) void __stdcall stat_version_ex(long a, long b, long c, long d) {
  standin::Record("stat_version_ex(" + Num(a) + "," + Num(b) + "," + Num(c) + "," + Num(d) + ")");
}
__declspec(dllexport) void __stdcall stat_install_addr(const char* host, long port) {
  standin::Record("stat_install_addr(" + standin::Text(host) + "," + Num(port) + ")");
}
__declspec(dllexport) int __stdcall stat_install(long kind) {
  standin::Record("stat_install(" + Num(kind) + ")");
  // Always reports one message sent; kind is only recorded.
  return 1;
}
__declspec(dllexport) int __stdcall stat_http_post(const char* url, const char* body, long length, BOOL flag) {
  // Exactly `length` bytes are recorded, so the body need not be NUL-terminated. A zero or
  // negative length gives empty text, a null body gives "(null)", and flag is not recorded.
  const std::string text = body ? std::string(body, static_cast<size_t>(length > 0 ? length : 0)) : "(null)";
  standin::Record("stat_http_post(" + standin::Text(url) + "," + text + "," + Num(length) + ")");
  return 1;
}
__declspec(dllexport) void __stdcall stat_close(long wait) { standin::Record("stat_close(" + Num(wait) + ")"); }
}
