#pragma once
// The stand-ins of the product's programs record what they were asked to do, one UTF-8 line per
// call, in the file named by the environment variable QEL_STANDIN_LOG (nothing when it is unset).
#include <string>

namespace standin {

void Record(const std::string& line);
// UTF-8 text of a wide string argument; "(null)" for a null pointer.
std::string Text(const wchar_t* text);
std::string Text(const char* text);

}  // namespace standin
