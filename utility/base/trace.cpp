/*
 * Formats trace lines into a fixed stack buffer after "xm " and sends them to the debugger.
 * TraceFailureAt builds each format from the message, with its percent signs escaped, plus a file,
 * line or error tail. It saves the last error first, so all three lines report it.
 */
#include "base/trace.h"

#include <windows.h>

#include <cstdarg>
#include <cstdio>
#include <cwchar>

#include "base/scoped.h"

namespace qel {
namespace {

constexpr size_t kTraceUnits = 1024;
constexpr wchar_t kPrefix[] = L"xm ";
constexpr size_t kPrefixUnits = 3;

void FormatAndSend(const wchar_t* format, va_list args) {
  wchar_t buffer[kTraceUnits];
  wmemcpy(buffer, kPrefix, kPrefixUnits);
  // One unit is held back for the terminator: 1024 - 3 - 1 leaves 1020 units of text.
  const size_t room = kTraceUnits - kPrefixUnits - 1;
  // _vsnwprintf writes at most `room` units and leaves the buffer unterminated when cut.
  int written = _vsnwprintf(buffer + kPrefixUnits, room, format, args);
  // A negative result means the text was cut, so the full room is taken as written.
  if (written < 0 || static_cast<size_t>(written) > room) written = static_cast<int>(room);
  buffer[kPrefixUnits + written] = L'\0';
  OutputDebugStringW(buffer);
}

}  // namespace
}  // namespace qel

void TraceLine(const wchar_t* format, ...) {
  const qel::LastErrorKeeper keep;
  va_list args;
  va_start(args, format);
  qel::FormatAndSend(format, args);
  va_end(args);
}

namespace qel {
namespace {
void TraceWithTail(const wchar_t* message, const wchar_t* tail, ...) {
  wchar_t format[kTraceUnits];
  // The message is text, not a format: escape its percent signs.
  size_t used = 0;
  // Stops two units short, so an escaped percent pair and the terminator always fit.
  for (const wchar_t* p = message; *p && used + 2 < kTraceUnits; ++p) {
    if (*p == L'%') format[used++] = L'%';
    format[used++] = *p;
  }
  for (const wchar_t* p = tail; *p && used + 1 < kTraceUnits; ++p) format[used++] = *p;
  format[used] = L'\0';
  va_list args;
  va_start(args, tail);
  FormatAndSend(format, args);
  va_end(args);
}
}  // namespace
}  // namespace qel

void TraceFailureAt(const wchar_t* message, const char* file, int line) {
  const DWORD lastError = GetLastError();
  using qel::TraceWithTail;
  TraceWithTail(message, L"xm file:%hs\r\n", file);
  TraceWithTail(message, L"xm line:%d\r\n", line);
  TraceWithTail(message, L"xm err:%d\r\n", static_cast<int>(lastError));
  SetLastError(lastError);  // formatting may have changed it
}

void TraceLocationAt(unsigned long error, const char* file, int line) {
  TraceLine(L"xm file:%hs\r\n", file);
  TraceLine(L"xm line:%d\r\n", line);
  TraceLine(L"xm err:%d\r\n", static_cast<int>(error));
}
