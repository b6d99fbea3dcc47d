#include "platform/text_encoding.h"

#include <cerrno>
#include <iconv.h>

namespace tarv::platform {
namespace {

constexpr const char* DEFAULT_CODE_PAGE = "WINDOWS-1252";

class Decoder {
  public:
    explicit Decoder(const std::string& codePage)
        : m_cd(iconv_open("UTF-8", codePage.empty() ? DEFAULT_CODE_PAGE : codePage.c_str())) {}
    ~Decoder() {
        if (ok()) {
            iconv_close(m_cd);
        }
    }
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }
    iconv_t get() const { return m_cd; }

  private:
    iconv_t m_cd;
};

// The byte's own number as a character, for a byte the code page has no character for.
void AppendByteAsCharacter(std::string& out, unsigned char byte) {
    if (byte < 0x80) {
        out += static_cast<char>(byte);
    } else {
        out += static_cast<char>(0xC0 | (byte >> 6));
        out += static_cast<char>(0x80 | (byte & 0x3F));
    }
}

}  // namespace

std::optional<std::string> DecodeLegacyText(std::string_view bytes, const std::string& codePage) {
    const Decoder decoder(codePage);
    if (!decoder.ok()) {
        return std::nullopt;
    }
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    char* in = const_cast<char*>(bytes.data());  // iconv's interface; it does not write there
    std::size_t inLeft = bytes.size();
    char chunk[4096];
    while (inLeft > 0) {
        char* to = chunk;
        std::size_t toLeft = sizeof chunk;
        const std::size_t n = iconv(decoder.get(), &in, &inLeft, &to, &toLeft);
        out.append(chunk, static_cast<std::size_t>(to - chunk));
        if (n != static_cast<std::size_t>(-1) || errno == E2BIG) {
            continue;
        }
        // EILSEQ, a byte without a character, or EINVAL, a sequence cut off by the end: that
        // byte alone, and on with the next.
        AppendByteAsCharacter(out, static_cast<unsigned char>(*in));
        ++in;
        --inLeft;
    }
    // A stateful code page's closing sequence (back to its initial shift state).
    char* to = chunk;
    std::size_t toLeft = sizeof chunk;
    iconv(decoder.get(), nullptr, nullptr, &to, &toLeft);
    out.append(chunk, static_cast<std::size_t>(to - chunk));
    return out;
}

const char* DefaultCodePageName() {
    return "WINDOWS-1252";
}

const char* KnownCodePageExamples() {
    return "WINDOWS-1252, WINDOWS-1250, ISO-8859-2, CP437 or SHIFT_JIS; iconv --list has them all";
}

bool IsKnownCodePage(const std::string& codePage) {
    return Decoder(codePage).ok();
}

}  // namespace tarv::platform
