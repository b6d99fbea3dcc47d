#include "base/path_text.h"

#include <system_error>

namespace tarv {

std::string PathText(const std::filesystem::path& path) {
    try {
        const std::u8string text = path.u8string();
        return std::string(text.begin(), text.end());
    } catch (const std::system_error&) {
        // Only a Windows name with a lone surrogate half, which no UTF-8 can say: each code unit
        // that is one is shown as U+FFFD, the rest as it is.
        std::u16string units;
        for (const auto unit : path.native()) {
            const auto u = static_cast<char16_t>(unit);
            units += u >= 0xD800 && u <= 0xDFFF ? u'\uFFFD' : u;
        }
        return PathText(std::filesystem::path(units));
    }
}

std::filesystem::path PathFromText(std::string_view utf8) {
    try {
        return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
    } catch (const std::system_error&) {
        // Text that is not UTF-8 (on Windows: bytes no argument or system call ever gives) is
        // read as the system reads narrow text, rather than ending the program.
        return std::filesystem::path(std::string(utf8));
    }
}

}  // namespace tarv
