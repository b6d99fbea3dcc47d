#include "platform/text_encoding.h"

#include <algorithm>
#include <cctype>
#include <windows.h>

#include "platform/windows/text.h"

namespace tarv::platform {
namespace {

// The system's ANSI code page. A program whose manifest makes its own code page UTF-8 (the
// wizard's) gets 65001 from GetACP, which is no legacy code page: the system locale's is asked.
UINT SystemAnsiCodePage() {
    const UINT acp = GetACP();
    if (acp != CP_UTF8) {
        return acp;
    }
    DWORD localeCodePage = 0;
    if (GetLocaleInfoW(LOCALE_SYSTEM_DEFAULT, LOCALE_IDEFAULTANSICODEPAGE | LOCALE_RETURN_NUMBER,
                       reinterpret_cast<LPWSTR>(&localeCodePage),
                       sizeof localeCodePage / sizeof(wchar_t)) > 0 &&
        localeCodePage != 0 && localeCodePage != CP_UTF8) {
        return localeCodePage;
    }
    return 1252;  // the system was told to use UTF-8 everywhere: the Western desktops' page
}

std::optional<UINT> Number(std::string_view digits) {
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; })) {
        return std::nullopt;
    }
    return static_cast<UINT>(std::stoul(std::string(digits)));
}

std::optional<UINT> CodePageNamed(const std::string& name) {
    if (name.empty()) {
        return SystemAnsiCodePage();
    }
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](char c) {
        return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    });
    const std::string_view text = upper;
    std::optional<UINT> number;
    if (text.starts_with("ISO-8859-")) {
        // Windows has the ISO pages as 28591 to 28605.
        if (const std::optional<UINT> part = Number(text.substr(9));
            part && *part >= 1 && *part <= 15) {
            number = 28590 + *part;
        }
    } else {
        for (const std::string_view prefix : {"WINDOWS-", "CP", "IBM", ""}) {
            if (text.starts_with(prefix)) {
                number = Number(text.substr(prefix.size()));
                break;
            }
        }
    }
    if (!number || *number == CP_UTF8 || IsValidCodePage(*number) == 0) {
        return std::nullopt;
    }
    return number;
}

// One character's bytes as UTF-16, when the code page has a character for them.
bool DecodeStrict(UINT codePage, std::string_view bytes, std::wstring& out) {
    const int size = static_cast<int>(bytes.size());
    const int n =
        MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
    if (n <= 0) {
        return false;
    }
    const std::size_t at = out.size();
    out.resize(at + static_cast<std::size_t>(n));
    MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, out.data() + at, n);
    return true;
}

}  // namespace

std::optional<std::string> DecodeLegacyText(std::string_view bytes, const std::string& codePage) {
    const std::optional<UINT> page = CodePageNamed(codePage);
    if (!page) {
        return std::nullopt;
    }
    std::wstring wide;
    if (bytes.empty() || DecodeStrict(*page, bytes, wide)) {
        return Narrow(wide);
    }
    // Some byte or pair has no character: character by character, each one without a character
    // taken as the character of its number.
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length =
            i + 1 < bytes.size() && IsDBCSLeadByteEx(*page, static_cast<BYTE>(bytes[i])) ? 2 : 1;
        if (!DecodeStrict(*page, bytes.substr(i, length), wide)) {
            wide += static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]));
            i += 1;
            continue;
        }
        i += length;
    }
    return Narrow(wide);
}

const char* DefaultCodePageName() {
    return "the system's ANSI code page";
}

const char* KnownCodePageExamples() {
    return "1252, CP1252, WINDOWS-1250, IBM437 or ISO-8859-2";
}

bool IsKnownCodePage(const std::string& codePage) {
    return CodePageNamed(codePage).has_value();
}

}  // namespace tarv::platform
