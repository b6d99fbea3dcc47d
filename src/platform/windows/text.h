// UTF-8, the core's text, to and from the wide strings of the system's calls.
#pragma once

#include <string>
#include <string_view>

namespace tarv::platform {

std::wstring Widen(std::string_view utf8);
std::string Narrow(std::wstring_view wide);
// The system's words for error `code` (GetLastError's), in UTF-8, without the line end.
std::string SystemMessage(unsigned long code);

}  // namespace tarv::platform
