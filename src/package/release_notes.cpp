#include "package/release_notes.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/text_encoding.h"

namespace tarv {
namespace {

constexpr std::string_view WELCOME_LEAD = "\r\n\r\n\r\n";
constexpr char END_OF_TEXT = 0x1A;
constexpr std::string_view UTF8_BOM = "\xEF\xBB\xBF";

// The length of the UTF-8 sequence at the start of `text`, or 0 when none starts there: a lead
// byte, its continuation bytes, and no overlong form, surrogate or code point past U+10FFFF.
std::size_t Utf8SequenceLength(std::string_view text) {
    const auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    unsigned char low = 0x80;   // the bounds of the second byte, which rule out the overlong
    unsigned char high = 0xBF;  // forms, the surrogates and what lies past U+10FFFF
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() < length || byte(1) < low || byte(1) > high) {
        return 0;
    }
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) {
            return 0;
        }
    }
    return length;
}

bool IsUtf8(std::string_view text) {
    while (!text.empty()) {
        const std::size_t length = Utf8SequenceLength(text);
        if (length == 0) {
            return false;
        }
        text.remove_prefix(length);
    }
    return true;
}

}  // namespace

std::string NotesText(std::string_view bytes, const std::string& codePage) {
    if (bytes.starts_with(UTF8_BOM)) {
        bytes.remove_prefix(UTF8_BOM.size());
    }
    if (IsUtf8(bytes)) {
        return std::string(bytes);
    }
    for (const std::string& page : {codePage, std::string()}) {
        if (std::optional<std::string> text = platform::DecodeLegacyText(bytes, page)) {
            return std::move(*text);
        }
    }
    // Not even the system's own code page could be had (a system without its code-page tables):
    // each byte as the character of its number, which is ISO-8859-1.
    std::string text;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            text += c;
        } else {
            text += static_cast<char>(0xC0 | (b >> 6));
            text += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return text;
}

std::string WelcomeTextFromNotes(std::span<const char> notes, const std::string& codePage) {
    const std::string_view all(notes.data(), notes.size());
    // 0x1A is the end in UTF-8 as in every ASCII-based code page, so the notes end before they
    // are decoded; so are LF and CR, and the lines are found in the decoded text.
    const std::string decoded = NotesText(all.substr(0, all.find(END_OF_TEXT)), codePage);
    const std::string_view text = decoded;

    std::string welcome(WELCOME_LEAD);
    welcome.reserve(WELCOME_LEAD.size() + text.size() + text.size() / 8);
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        const bool terminated = end != std::string_view::npos;
        if (!terminated) {
            end = text.size();
        }
        std::string_view line = text.substr(start, end - start);
        if (terminated && !line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        welcome.append(line);
        welcome.append("\r\n");
        start = end + 1;
    }
    return welcome;
}

std::string ComposeWelcomeText(const std::string& path, const std::string& codePage) {
    std::vector<char> notes;
    if (const platform::File file = platform::OpenRegularFile(path)) {
        char chunk[16384];
        std::size_t n;
        // A read error ends the notes where it happened; the notes are only shown, never used.
        while ((n = std::fread(chunk, 1, sizeof chunk, file.get())) > 0) {
            notes.insert(notes.end(), chunk, chunk + n);
            if (std::find(chunk, chunk + n, END_OF_TEXT) != chunk + n) {
                break;
            }
        }
    }
    return WelcomeTextFromNotes(notes, codePage);
}

}  // namespace tarv
