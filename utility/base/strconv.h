#pragma once
// Conversions between UTF-16 (native text), UTF-8 (script text) and the thread's ANSI code page.
#include <string>
#include <string_view>

namespace qel {

std::wstring Utf8ToWide(std::string_view text);
std::string WideToUtf8(std::wstring_view text);
// ANSI is the calling thread's code page (CP_THREAD_ACP); characters it cannot represent become
// the code page's default character.
std::wstring AnsiToWide(std::string_view text);
std::string WideToAnsi(std::wstring_view text);

}  // namespace qel
