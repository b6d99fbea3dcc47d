// Text in a legacy code page, decoded by the system: release notes written on older desktops are
// in their ANSI code page, not UTF-8. Which text is UTF-8 and which is not the core decides
// (package/release_notes.h); only the decoding is here.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarv::platform {

// `bytes` in the code page `codePage` as UTF-8. An empty name is this system's own legacy code
// page: on Windows the system's ANSI code page (also in a program whose own is UTF-8), on Linux
// Windows-1252. On Linux a name is iconv's (WINDOWS-1252, ISO-8859-2, CP437, SHIFT_JIS, ...); on
// Windows a code page's number, alone or as CPnnnn, WINDOWS-nnnn or IBMnnn, or ISO-8859-n. A byte
// or sequence the code page has no character for is the character of the same number (U+0080 to
// U+00FF, as Windows itself reads 0x81 in Windows-1252), never U+FFFD. Nothing when the name is
// not a code page this system knows.
std::optional<std::string> DecodeLegacyText(std::string_view bytes, const std::string& codePage);

// Whether DecodeLegacyText knows `codePage`; the empty name always.
bool IsKnownCodePage(const std::string& codePage);

// For the help and the usage error, in this system's terms: what the empty name stands for, and
// a few of the names it knows.
const char* DefaultCodePageName();
const char* KnownCodePageExamples();

}  // namespace tarv::platform
