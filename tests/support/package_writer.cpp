/*
 * Builds test update packages. The setters on PackageWriter record each section's bytes, flash
 * address and version. BuildPayload lays out the header, then the present sections back to back,
 * then padding, computes the check bytes in one XOR walk, and applies the edit hooks last. File
 * puts the 1024-byte key block in front of the scrambled payload and then applies the file edits.
 * Header, Payload and File each rebuild from scratch, so a writer keeps no built state and can be
 * changed between calls.
 */
#include "support/package_writer.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

namespace tarv::testing {

// A xorshift generator seeded from the salt. The same size and salt always give the same bytes,
// and each byte is the top eight bits of the next state.
Bytes PatternBytes(std::size_t size, std::uint32_t salt) {
    Bytes bytes(size);
    std::uint32_t x = 0x9E3779B9u ^ (salt * 0x85EBCA6Bu);
    for (auto& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    return bytes;
}

// 37 is odd, so i * 37 + 11 taken mod 256 runs through all 256 values once in every 256 bytes: 11,
// 48, 85 and so on.
KeyBlock DefaultKeyBlock() {
    KeyBlock key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(i * 37 + 11);
    }
    return key;
}

// Positions past the end count as zero, so a walk may run beyond the payload. Zero blocks give 0.
std::uint8_t XorBlocks(const Bytes& payload, std::size_t start, std::size_t blocks) {
    std::uint8_t acc = 0;
    for (std::size_t i = start; i < start + blocks * 1024; ++i) {
        acc ^= i < payload.size() ? payload[i] : 0;
    }
    return acc;
}

// The key byte is shifted right once, so the mask is at most 0x7F and the top bit of every payload
// byte survives. Applying the same mask twice restores the input.
Bytes ScramblePayload(const Bytes& payload, const KeyBlock& key) {
    Bytes out(payload);
    for (std::size_t p = 0; p < out.size(); ++p) {
        out[p] ^= static_cast<std::uint8_t>(key[p % 1024] >> 1);
    }
    return out;
}

// This is the default key block. The scramble length starts at 0 and alignment starts on.
PackageWriter::PackageWriter() : m_key(DefaultKeyBlock()) {
    // Absent sections still carry ordered flash addresses, as real packages do.
    m_program.flashAddress = 0x40010000;
    m_sound.flashAddress = 0x40100000;
    m_map.flashAddress = 0x40400000;
}

PackageWriter& PackageWriter::Set(Section& section, Bytes bytes, std::uint32_t flash,
                                  std::string_view version) {
    // The version is copied into a four-char array with no terminator. A wrong length throws
    // before any field of the section changes.
    if (version.size() != 4) {
        throw std::invalid_argument("a section version has four characters");
    }
    section.bytes = std::move(bytes);
    section.flashAddress = flash;
    std::copy(version.begin(), version.end(), section.version.begin());
    section.present = true;
    return *this;
}

PackageWriter& PackageWriter::Program(Bytes bytes, std::uint32_t flash, std::string_view v) {
    return Set(m_program, std::move(bytes), flash, v);
}
PackageWriter& PackageWriter::Sound(Bytes bytes, std::uint32_t flash, std::string_view v) {
    return Set(m_sound, std::move(bytes), flash, v);
}
PackageWriter& PackageWriter::Map(Bytes bytes, std::uint32_t flash, std::string_view v) {
    return Set(m_map, std::move(bytes), flash, v);
}
// Only the flag is cleared. The bytes stay, and place() skips them.
PackageWriter& PackageWriter::NoProgram() {
    m_program.present = false;
    return *this;
}
PackageWriter& PackageWriter::NoSound() {
    m_sound.present = false;
    return *this;
}
PackageWriter& PackageWriter::NoMap() {
    m_map.present = false;
    return *this;
}
PackageWriter& PackageWriter::MapScrambleLength(std::uint32_t length) {
    m_nMapScrambleLength = length;
    return *this;
}
PackageWriter& PackageWriter::Key(const KeyBlock& key) {
    m_key = key;
    return *this;
}
PackageWriter& PackageWriter::Align(bool align) {
    m_bAlign = align;
    return *this;
}
PackageWriter& PackageWriter::EditHeader(std::function<void(PackageHeader&)> edit) {
    m_headerEdits.push_back(std::move(edit));
    return *this;
}
PackageWriter& PackageWriter::EditPayload(std::function<void(Bytes&)> edit) {
    m_payloadEdits.push_back(std::move(edit));
    return *this;
}
PackageWriter& PackageWriter::EditFile(std::function<void(Bytes&)> edit) {
    m_fileEdits.push_back(std::move(edit));
    return *this;
}

Bytes PackageWriter::BuildPayload(PackageHeader* headerOut) const {
    PackageHeader header;
    std::copy_n("TARVPKG", 8, header.TextA.begin());
    std::copy_n("TEST-BUILD", 10, header.TextB.begin());
    header.MapScrambleLength = m_nMapScrambleLength;

    Bytes payload(PackageHeader::SIZE, 0);
    std::uint32_t offset = PackageHeader::SIZE;
    // Sections are placed in the order program, sound, map. An absent one gets the current offset
    // and Length 0xFFFFFFFF and adds no bytes, so the next section shares its offset.
    const auto place = [&](const Section& s, PackageSection& entry) {
        entry.Offset = offset;
        entry.FlashAddress = s.flashAddress;
        entry.Version = s.version;
        entry.Length = s.present ? static_cast<std::uint32_t>(s.bytes.size()) : 0xFFFFFFFF;
        if (s.present) {
            // Grown, then copied: gcc 12 at -O3 takes an insert at the end for a write past it.
            const std::size_t at = payload.size();
            payload.resize(at + s.bytes.size());
            std::copy(s.bytes.begin(), s.bytes.end(),
                      payload.begin() + static_cast<std::ptrdiff_t>(at));
            offset += static_cast<std::uint32_t>(s.bytes.size());
        }
    };
    place(m_program, header.Program);
    place(m_sound, header.Sound);
    place(m_map, header.Map);
    // For example, the typical package's 3000 + 5000 + 2100 = 10100 section bytes pad to 10240.
    if (m_bAlign) {
        payload.resize(PackageHeader::SIZE +
                       (payload.size() - PackageHeader::SIZE + 255) / 256 * 256);
    }

    // The check bytes come from one walk that starts at the program and never jumps to the
    // other sections' offsets: each section covers the whole blocks right after the previous
    // section's whole blocks.
    std::size_t position = header.Program.Offset;
    const auto check = [&](const PackageSection& entry) -> std::uint8_t {
        if (!entry.Present()) {
            return 0;
        }
        // Only whole KiB are walked, and the start is where the previous walk stopped, not the
        // section's offset. In the typical package the program walk covers 2 blocks from its
        // offset, and the sound walk covers 4 blocks starting 2048 bytes in, although the sound
        // itself starts 3000 bytes in. An absent section gives 0 and does not move the position.
        const std::size_t blocks = (entry.Length / 1024) % 65536;
        const std::uint8_t value = XorBlocks(payload, position, blocks);
        position += blocks * 1024;
        return value;
    };
    header.ProgramCheck = check(header.Program);
    header.SoundCheck = check(header.Sound);
    header.MapCheck = check(header.Map);

    // Header edits come after the check bytes, so a damaged field is not recomputed. EncodeTo then
    // overwrites the zeroed header bytes, so payload edits see the encoded header.
    for (const auto& edit : m_headerEdits) {
        edit(header);
    }
    header.EncodeTo(
        std::span<std::uint8_t, PackageHeader::SIZE>(payload.data(), PackageHeader::SIZE));
    for (const auto& edit : m_payloadEdits) {
        edit(payload);
    }
    // The returned header carries the header edits but not what a payload edit did to the encoded
    // bytes.
    if (headerOut != nullptr) {
        *headerOut = header;
    }
    return payload;
}

// The whole payload is built just to get the header.
PackageHeader PackageWriter::Header() const {
    PackageHeader header;
    BuildPayload(&header);
    return header;
}

Bytes PackageWriter::Payload() const {
    return BuildPayload(nullptr);
}

// The key block comes first, then the scrambled payload. File edits run last and can reach either
// part.
Bytes PackageWriter::File() const {
    Bytes file(m_key.begin(), m_key.end());
    const Bytes scrambled = ScramblePayload(Payload(), m_key);
    file.insert(file.end(), scrambled.begin(), scrambled.end());
    for (const auto& edit : m_fileEdits) {
        edit(file);
    }
    return file;
}

void PackageWriter::WriteTo(const std::filesystem::path& path) const {
    WriteFile(path, File());
}

// None of the sizes is a multiple of 256, so every section ends in a part page.
PackageWriter TypicalPackage() {
    PackageWriter writer;
    writer.Program(PatternBytes(3000, 1), 0x40010000, "P101")
        .Sound(PatternBytes(5000, 2), 0x40100000, "S202")
        .Map(PatternBytes(2100, 3), 0x40400000, "M303")
        .MapScrambleLength(64);
    return writer;
}

PackageWriter DemoPackage() {
    PackageWriter writer;
    writer.Program(PatternBytes(48 * 1024, 11), 0x40010000, "P210")
        .Sound(PatternBytes(200 * 1024 + 512, 12), 0x40100000, "S118")
        .Map(PatternBytes(120 * 1024 + 300, 13), 0x40400000, "M305")
        .MapScrambleLength(4096);
    return writer;
}

PackageWriter FullSizePackage() {
    constexpr std::uint32_t SOUND_AT = 0x40020000;
    constexpr std::uint32_t SOUND = 4 * 1024 * 1024;
    constexpr std::uint32_t MAP_AT = SOUND_AT + SOUND;
    // 0x40800000 - 0x40420000 - 256 = 4062976 bytes, so the map and its 256-byte table end exactly
    // at 0x40800000.
    constexpr std::uint32_t MAP = 0x40800000 - MAP_AT - 256;  // the table takes the rest
    PackageWriter writer;
    writer.Program(PatternBytes(64 * 1024, 1), 0x40010000, "P900")
        .Sound(PatternBytes(SOUND, 2), SOUND_AT, "S900")
        .Map(PatternBytes(MAP, 3), MAP_AT, "M900")
        .MapScrambleLength(0xFFFFFFFF);
    return writer;
}

// The file is truncated first. A failed open leaves the stream failed, so the single check after
// the write covers both the open and the write.
void WriteFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

void WriteFile(const std::filesystem::path& path, const Bytes& bytes) {
    // The bytes are viewed as chars without a copy.
    WriteFile(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace tarv::testing
