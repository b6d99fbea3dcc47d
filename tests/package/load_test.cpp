/*
 * Checks the package loader step by step and as a whole. The block read is compared with a
 * reference loop that unmasks each payload byte with its key byte shifted right. Whole loads are
 * then checked for their buffers, zero fill, refusals with their messages, failed allocations and
 * the map work buffer. Last, the tests check how the program's own folder gives the default paths.
 * Most tests go through the Loading fixture, which writes a package to a fresh folder and loads it
 * with a fake clock tick and an allocator that fills with 0xA5 or fails on a chosen call. Tests of
 * the read alone first allocate the image with the file's size and then call ReadPackageFile.
 */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "loading.h"
#include "package/map_section.h"
#include "package/package.h"
#include "platform/program.h"
#include "support/fake_clock.h"
#include "support/package_writer.h"
#include "support/temp_dir.h"

namespace tarv {
namespace {

namespace fs = std::filesystem;
using testing::Bytes;
using testing::PackageWriter;
using testing::TypicalPackage;

// The loop of the format, 1024 bytes at a time, kept here as the reference for the loader's
// faster reads.
Bytes ReferenceBlockRead(const std::string& path) {
    // Using fclose as the deleter closes the file on both of the returns below.
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    // The first 1024 bytes of the file are the key; payload position p is unmasked with key[p %
    // 1024], because i restarts at 0 for each block.
    std::uint8_t key[1024] = {};
    // Every file here holds the whole key block; without it there is no reference to compare.
    if (std::fread(key, 1, sizeof key, f.get()) != sizeof key) {
        // ADD_FAILURE is used because the gtest ASSERT macros work only in functions that return
        // void.
        ADD_FAILURE() << path << " is shorter than the key block";
        return {};
    }
    Bytes image;
    std::size_t n;
    // Reading stops at the first short block. A payload that is a multiple of 1024 ends with one
    // more read that returns 0 and appends nothing; a payload of 1025 bytes takes one full block,
    // then n = 1 ends the loop.
    do {
        std::uint8_t block[1024];
        n = std::fread(block, 1, sizeof block, f.get());
        for (std::size_t i = 0; i < n; ++i) {
            // The shift clears bit 7 of the mask, so the top bit of a stored byte always passes
            // through: key 0xFF gives mask 0x7F.
            block[i] ^= key[i] >> 1;
        }
        image.insert(image.end(), block, block + n);
    } while (n == 1024);
    return image;
}

TEST_F(Loading, ReadsTheSameBytesAsTheBlockByBlockLoop) {
    // Sizes around the key block, around the loader's read chunk, and an odd large one.
    for (const std::size_t size :
         {0u, 1u, 127u, 1023u, 1024u, 1025u, 4096u, 262144u, 263173u, 700001u}) {
        const testing::KeyBlock key = testing::DefaultKeyBlock();
        Bytes file(key.begin(), key.end());
        const Bytes payload = testing::PatternBytes(size, static_cast<std::uint32_t>(size));
        file.insert(file.end(), payload.begin(), payload.end());
        testing::WriteFile(PackagePath(), file);

        CUpdatePackage package;
        // The image is sized for the whole file, key block included; for a size of 0 that is
        // exactly 1024.
        ASSERT_TRUE(package.AllocateImage(static_cast<std::uint32_t>(file.size())).ok());
        ASSERT_TRUE(package.ReadPackageFile(PackagePath()).ok()) << size;

        const Bytes reference = ReferenceBlockRead(PackagePath());
        ASSERT_EQ(package.PayloadLength(), size);
        // Only the reference's length is compared, so bytes past the payload don't matter here;
        // PayloadLength pins the length above.
        EXPECT_TRUE(std::equal(reference.begin(), reference.end(), package.Payload().begin()))
            << "payload of " << size << " bytes differs";
        // After a full read the cursor sits at the payload's end.
        EXPECT_EQ(package.Cursor(), size);
    }
}

// One key byte at position 0, the byte stored at payload position 0, and the plain byte expected
// after unmasking.
struct UnmaskCase {
    std::uint8_t key;
    std::uint8_t stored;
    std::uint8_t plain;
};

TEST_F(Loading, UnmasksWithTheKeyByteShiftedRightSoTheTopBitPasses) {
    // Traced: 0x80 >> 1 = 0x40 and 0x41 ^ 0x40 = 0x01; 0x03 >> 1 = 0x01 and 0x80 ^ 0x01 = 0x81;
    // 0xFF >> 1 = 0x7F and 0xFF ^ 0x7F = 0x80.
    const UnmaskCase cases[] = {
        {0x80, 0x41, 0x01},                      // mask 0x40
        {0x01, 0x41, 0x41},                      // mask 0: unchanged
        {0x00, 0xAB, 0xAB}, {0xFF, 0x00, 0x7F},  // mask 0x7F
        {0xFF, 0xFF, 0x80},                      // the top bit is never masked
        {0x03, 0x80, 0x81},
    };
    for (const UnmaskCase& c : cases) {
        // All other key bytes are zero, so their mask is 0 and the other payload bytes stay zero.
        Bytes file(1024 + 2048, 0);
        file[0] = c.key;
        file[1024] = c.stored;         // payload position 0
        file[1024 + 1024] = c.stored;  // payload position 1024: the same key byte again
        testing::WriteFile(PackagePath(), file);

        CUpdatePackage package;
        ASSERT_TRUE(package.AllocateImage(static_cast<std::uint32_t>(file.size())).ok());
        ASSERT_TRUE(package.ReadPackageFile(PackagePath()).ok());
        EXPECT_EQ(package.Payload()[0], c.plain) << "key " << int(c.key);
        EXPECT_EQ(package.Payload()[1024], c.plain) << "key " << int(c.key);
    }
}

TEST_F(Loading, KeyBlockOfOnlyZeroAndOneBytesLeavesThePayloadUnchanged) {
    // Both 0 and 1 shift right to 0, so every mask is 0; without the shift, each key byte of 1
    // would flip bit 0 of its payload bytes.
    testing::KeyBlock key{};
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(i % 3 == 0);
    }
    Bytes file(key.begin(), key.end());
    const Bytes payload = testing::PatternBytes(5000);
    file.insert(file.end(), payload.begin(), payload.end());
    testing::WriteFile(PackagePath(), file);

    ASSERT_TRUE(m_package.AllocateImage(static_cast<std::uint32_t>(file.size())).ok());
    ASSERT_TRUE(m_package.ReadPackageFile(PackagePath()).ok());
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), m_package.Payload().begin()));
}

TEST_F(Loading, KeepsWhatTheWholeLoadPromises) {
    const PackageWriter writer = TypicalPackage();
    testing::WriteFile(m_dir / "readme.txt", std::string_view("Fixes\r\nMore fixes\n"));

    const LoadOutcome outcome = Load(writer);

    ASSERT_TRUE(outcome.ok()) << outcome.status.message;
    // Three CR LF lead the text, the CR LF line is kept as it is, and the last line, ended by LF
    // alone, gains a CR.
    EXPECT_EQ(outcome.welcomeText, "\r\n\r\n\r\nFixes\r\nMore fixes\r\n");
    const Bytes payload = writer.Payload();
    ASSERT_EQ(m_package.PayloadLength(), payload.size());
    EXPECT_TRUE(std::equal(payload.begin(), payload.end(), m_package.Payload().begin()));
    // The capacity is the file size (payload plus the 1024-byte key block) plus 8192 bytes of
    // slack; 9216 in RefusesAFileThatGrewAfterItWasMeasured is the same 1024 + 8192.
    EXPECT_EQ(m_package.ImageCapacity(), payload.size() + 1024 + 8192);
    EXPECT_EQ(m_package.Cursor(), payload.size());
    EXPECT_EQ(m_package.Header(), writer.Header());
    // Only the first 14 characters of the version text are compared.
    EXPECT_EQ(std::string(m_package.VersionText().data(), 14), "P101SS202CM303");
    // The map capacity is TypicalPackage's 2100-byte map plus 8192; the 256-byte table sits at the
    // front of it, as the map buffer tests show.
    EXPECT_EQ(m_package.MapCapacity(), 2100u + 8192);
}

TEST_F(Loading, LeavesZerosPastThePayloadAndPastTheMap) {
    // The allocator fills fresh buffers with 0xA5, so zeros here were written by the loader.
    ASSERT_TRUE(Load(TypicalPackage()).ok());

    const auto image = m_package.Image();
    EXPECT_TRUE(std::all_of(image.begin() + m_package.PayloadLength(), image.end(),
                            [](std::uint8_t b) { return b == 0; }));
    const auto map = m_package.MapWorkBuffer();
    // Zeros are checked only past the 256-byte table and the 2100-byte map.
    EXPECT_TRUE(
        std::all_of(map.begin() + 256 + 2100, map.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST_F(Loading, ReleasePackageBuffersFreesBothBuffersAndMayBeRepeated) {
    ASSERT_TRUE(Load(TypicalPackage()).ok());
    // The second call on buffers already released must leave the same empty state.
    m_package.ReleasePackageBuffers();
    m_package.ReleasePackageBuffers();
    EXPECT_TRUE(m_package.Image().empty());
    EXPECT_EQ(m_package.ImageCapacity(), 0u);
    EXPECT_TRUE(m_package.MapWorkBuffer().empty());
    EXPECT_EQ(m_package.MapCapacity(), 0u);
}

// --- Refusals ----------------------------------------------------------------------------------

struct RefusalCase {
    const char* name;
    std::function<void(const std::string& path)> make;  // puts something at the package path
    // The status message that the whole load must return for this case.
    std::string_view message;
};

void Write(const PackageWriter& writer, const std::string& path) {
    writer.WriteTo(path);
}

// The file is created empty and then grown, so every byte is zero; a key block of zeros masks
// nothing.
void WriteSized(const std::string& path, std::uintmax_t size) {
    testing::WriteFile(path, Bytes{});
    fs::resize_file(path, size);  // sparse: zeros that take no disk space
}

// Only the map fields of TypicalPackage's header change; the payload stays the same, so offsets
// can be measured against its size.
PackageWriter WithMap(std::uint32_t offset, std::uint32_t length, std::uint32_t flash) {
    return TypicalPackage().EditHeader([=](PackageHeader& h) {
        h.Map.Offset = offset;
        h.Map.Length = length;
        h.Map.FlashAddress = flash;
    });
}

TEST_F(Loading, RefusesEachBadPackageWithItsMessageAndReleasesTheBuffers) {
    const std::uint32_t payload = static_cast<std::uint32_t>(TypicalPackage().Payload().size());
    // 0x7F00001 is 127 MiB (0x7F00000) plus one. Cut to its low 32 bits, 0x100000800 would be
    // 0x800, a size that is allowed. The cases show that the window ends at 0x40800000: one byte
    // past it is refused, and at its end no room is left for the 256-byte table. The offset
    // 0xFFFFFF00 plus 0x200 wraps to 0x100 in 32 bits.
    const RefusalCase cases[] = {
        {"no file", [](const std::string&) {}, MSG_OPEN_PACKAGE_FAILED},
        {"a directory", [](const std::string& p) { fs::create_directory(p); },
         MSG_OPEN_PACKAGE_FAILED},
        {"shorter than the key block", [](const std::string& p) { WriteSized(p, 1023); },
         MSG_READ_FILE_ERROR},
        {"key block only", [](const std::string& p) { WriteSized(p, 1024); },
         MSG_PAYLOAD_TOO_SMALL},
        {"127-byte payload", [](const std::string& p) { WriteSized(p, 1024 + 127); },
         MSG_PAYLOAD_TOO_SMALL},
        {"one byte over 127 MiB", [](const std::string& p) { WriteSized(p, 0x7F00001); },
         MSG_PACKAGE_TOO_LARGE},
        {"4 GiB and 2 KiB: not taken for its low 32 bits",
         [](const std::string& p) { WriteSized(p, 0x100000800ull); }, MSG_PACKAGE_TOO_LARGE},
        {"map longer than 127 MiB",
         [](const std::string& p) { Write(WithMap(0x80, 0x7F00001, 0x40400000), p); },
         MSG_MAP_INFORMATION},
        {"map flash address past the window",
         [](const std::string& p) { Write(WithMap(0x80, 0, 0x40800001), p); }, MSG_MAP_INFORMATION},
        {"map at the end of the window leaves no room for the table",
         [](const std::string& p) { Write(WithMap(0x80, 0, 0x40800000), p); },
         MSG_MAP_EXCEEDS_FLASH},
        {"127 MiB map exceeds the flash before it is found outside the payload",
         [](const std::string& p) { Write(WithMap(0x80, 0x7F00000, 0x40000000), p); },
         MSG_MAP_EXCEEDS_FLASH},
        {"map one byte past the payload",
         [=](const std::string& p) { Write(WithMap(payload - 100, 101, 0x40400000), p); },
         MSG_MAP_INFORMATION},
        {"map offset that wraps around 32 bits",
         [](const std::string& p) { Write(WithMap(0xFFFFFF00, 0x200, 0x40400000), p); },
         MSG_MAP_INFORMATION},
    };
    for (const RefusalCase& c : cases) {
        // Each case starts from nothing at the path, since the directory case leaves a folder
        // there.
        fs::remove_all(PackagePath());
        c.make(PackagePath());
        const LoadOutcome outcome = LoadFile();
        EXPECT_EQ(outcome.status.message, c.message) << c.name;
        // Every refusal must leave both buffers empty, even one that comes after both were
        // allocated.
        EXPECT_TRUE(m_package.Image().empty()) << c.name;
        EXPECT_TRUE(m_package.MapWorkBuffer().empty()) << c.name;
    }
}

// The second line of "Open updata file faile !" says why (the rows every system shares; a
// device and the permission rows are the system's own).
TEST_F(Loading, SaysWhyAFileCannotBeOpened) {
    const std::string file = m_dir / "TarvUpdate.Bin";
    TypicalPackage().WriteTo(file);
    const struct {
        const char* name;
        std::string path;
        // An empty reason means the file can be opened.
        std::string reason;
    } cases[] = {
        {"an openable file", file, ""},
        {"missing", m_dir / "nothing.Bin", "there is no such file"},
        {"a file taken for a folder", file + "/TarvUpdate.Bin", "there is no such file"},
        {"a folder", m_dir.path().string(), "it is a folder, not a file"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UnopenableFileReason(c.path), c.reason) << c.name;
    }
}

TEST_F(Loading, AcceptsTheBoundaryPackages) {
    const std::uint32_t payload = static_cast<std::uint32_t>(TypicalPackage().Payload().size());
    const struct {
        const char* name;
        PackageWriter writer;
    } cases[] = {
        {"absent map skips every map check", TypicalPackage().EditHeader([](PackageHeader& h) {
             // An absent length makes the loader skip every map check, even with the offset and
             // address at their largest values.
             h.Map.Length = PKG_ABSENT;
             h.Map.Offset = 0xFFFFFFFF;
             h.Map.FlashAddress = 0xFFFFFFFF;
         })},
        {"empty map 256 bytes below the end of the window", WithMap(0x80, 0, 0x40800000 - 256)},
        {"map ending at the last payload byte", WithMap(payload - 100, 100, 0x40400000)},
        {"map of the whole payload", WithMap(0, payload, 0x40400000)},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(Load(c.writer).ok()) << c.name;
    }
}

TEST_F(Loading, AcceptsAFileOfExactly127MiBAndAPayloadOfExactlyOneHeader) {
    const std::string path = PackagePath();
    // Exactly 127 MiB is the largest file accepted, one byte below the refused 0x7F00001.
    WriteSized(path, 0x7F00000);
    EXPECT_TRUE(LoadFile().ok());
    EXPECT_EQ(m_package.PayloadLength(), 0x7F00000u - 1024);

    // 128 bytes is the smallest payload accepted, since 127 bytes is refused.
    WriteSized(path, 1024 + 128);
    EXPECT_TRUE(LoadFile().ok());
    EXPECT_EQ(m_package.PayloadLength(), 128u);
}

TEST_F(Loading, TheReadAloneAcceptsAnEmptyPayload) {
    // Alone, ReadPackageFile takes a file of just the key block; the whole load refuses one as
    // MSG_PAYLOAD_TOO_SMALL.
    WriteSized(PackagePath(), 1024);
    ASSERT_TRUE(m_package.AllocateImage(1024).ok());
    EXPECT_TRUE(m_package.ReadPackageFile(PackagePath()).ok());
    EXPECT_EQ(m_package.PayloadLength(), 0u);
}

TEST_F(Loading, TheReadAloneSaysNoPackageWhenTheFileIsGone) {
    ASSERT_TRUE(m_package.AllocateImage(4096).ok());
    // The read alone reports a missing file as MSG_NO_PACKAGE_FILE, where the whole load gives
    // MSG_OPEN_PACKAGE_FAILED.
    EXPECT_EQ(m_package.ReadPackageFile(PackagePath()).message, MSG_NO_PACKAGE_FILE);
}

TEST_F(Loading, RefusesAFileThatGrewAfterItWasMeasured) {
    TypicalPackage().WriteTo(PackagePath());
    const std::uint32_t measured = static_cast<std::uint32_t>(fs::file_size(PackagePath()));
    ASSERT_TRUE(m_package.AllocateImage(measured).ok());
    // The image was allocated for the measured size, so 20000 more bytes go beyond its 8192 bytes
    // of slack.
    fs::resize_file(PackagePath(), measured + 20000);  // more than the image's slack

    EXPECT_EQ(m_package.ReadPackageFile(PackagePath()).message, MSG_READ_FILE_ERROR);
    // Even on failure the payload length stays within the capacity less the 9216 bytes, plus one
    // byte.
    EXPECT_LE(m_package.PayloadLength(), m_package.ImageCapacity() - 9216 + 1);
}

TEST_F(Loading, ReportsEachFailedAllocationWithItsOwnMessage) {
    // GarbageAllocate counts its calls across loads: call 1 is the image, call 2 the map buffer.
    // The count is reset before each later load so that the chosen call lands on the right buffer.
    g_nFailingAllocation = 1;
    EXPECT_EQ(Load(TypicalPackage()).status.message, MSG_ALLOCATE_IMAGE_FAILED);
    EXPECT_TRUE(m_package.Image().empty());

    g_nAllocations = 0;
    g_nFailingAllocation = 2;
    EXPECT_EQ(Load(TypicalPackage()).status.message, MSG_ALLOCATE_MAP_FAILED);
    // When the map allocation fails, the image already allocated is released too.
    EXPECT_TRUE(m_package.Image().empty());
    EXPECT_TRUE(m_package.MapWorkBuffer().empty());

    g_nAllocations = 0;
    // The second call is still set to fail, so this load succeeding shows that no second
    // allocation is made.
    EXPECT_TRUE(Load(TypicalPackage().NoMap()).ok()) << "without a map only the image is allocated";
}

// --- The map work buffer -----------------------------------------------------------------------

Bytes MapBytesOf(const PackageWriter& writer) {
    const PackageHeader h = writer.Header();
    const Bytes payload = writer.Payload();
    // The map's bytes as written: Length bytes of the payload, starting at Offset.
    return Bytes(payload.begin() + h.Map.Offset, payload.begin() + h.Map.Offset + h.Map.Length);
}

TEST_F(Loading, MapWorkBufferIsTheTableThenTheMapScrambledWithTheTablesKey) {
    const std::uint32_t mapLength = 2100;
    for (const std::uint32_t scrambleLength :
         {0u, 1u, 64u, mapLength, mapLength + 1000, 0xFFFFFFFFu}) {
        const PackageWriter writer = TypicalPackage().MapScrambleLength(scrambleLength);
        ASSERT_TRUE(Load(writer, 4242).ok());

        const auto work = m_package.MapWorkBuffer();
        MapRandomTable table;
        std::copy_n(work.begin(), 256, table.begin());
        EXPECT_EQ(table, DrawMapRandomTable(4242)) << "the table is drawn from the tick";

        Bytes map(work.begin() + 256, work.begin() + 256 + mapLength);
        const Bytes original = MapBytesOf(writer);
        const std::size_t n = std::min(scrambleLength, mapLength);
        EXPECT_TRUE(std::equal(map.begin() + n, map.end(), original.begin() + n))
            << "bytes past MapScrambleLength " << scrambleLength << " are copied unchanged";
        // Running ScrambleMapBytes again on the first n bytes, with the key derived from the
        // stored table, gives back the bytes the package holds.
        ScrambleMapBytes(std::span(map).first(n), DeriveMapScrambleKey(table));
        EXPECT_EQ(map, original) << "MapScrambleLength " << scrambleLength;
    }
}

TEST_F(Loading, LoadsWithDifferentTicksGiveDifferentTablesAndBuffers) {
    ASSERT_TRUE(Load(TypicalPackage(), 1).ok());
    const Bytes first(m_package.MapWorkBuffer().begin(), m_package.MapWorkBuffer().end());
    ASSERT_TRUE(Load(TypicalPackage(), 2).ok());
    const Bytes second(m_package.MapWorkBuffer().begin(), m_package.MapWorkBuffer().end());

    // Ticks 1 and 2 must give different tables and different first 64 map bytes.
    EXPECT_FALSE(std::equal(first.begin(), first.begin() + 256, second.begin()));
    EXPECT_FALSE(std::equal(first.begin() + 256, first.begin() + 256 + 64, second.begin() + 256));
}

TEST_F(Loading, AnEmptyMapLeavesOnlyTheTable) {
    const PackageWriter writer = TypicalPackage().Map({}, 0x40400000, "M000").MapScrambleLength(64);
    ASSERT_TRUE(Load(writer, 7).ok());
    const auto work = m_package.MapWorkBuffer();
    // An empty map leaves a capacity of just the 8192 slack; past the table every byte is zero,
    // even with a scramble length of 64.
    EXPECT_EQ(m_package.MapCapacity(), 8192u);
    EXPECT_TRUE(std::equal(work.begin(), work.begin() + 256, DrawMapRandomTable(7).begin()));
    EXPECT_TRUE(std::all_of(work.begin() + 256, work.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST_F(Loading, WithoutAMapThereIsNoWorkBuffer) {
    ASSERT_TRUE(Load(TypicalPackage().NoMap()).ok());
    EXPECT_TRUE(m_package.MapWorkBuffer().empty());
}

// --- Where the package is looked for -----------------------------------------------------------

TEST(ModuleDirectory, CutsThePathAfterItsLastSeparator) {
    // The separator stays in the result, and a name without one gives an empty string; the
    // separator is passed in, so Windows paths are cut on any system.
    EXPECT_EQ(CutAtLastSeparator("/opt/tarv/tarv-updater", '/'), "/opt/tarv/");
    EXPECT_EQ(CutAtLastSeparator("/tarv-updater", '/'), "/");
    EXPECT_EQ(CutAtLastSeparator("tarv-updater", '/'), "");
    EXPECT_EQ(CutAtLastSeparator("C:\\tools\\tarv.exe", '\\'), "C:\\tools\\");
}

TEST(ModuleDirectory, IsTheDirectoryOfThisExecutable) {
    const std::string directory = GetModuleDirectory();
    ASSERT_FALSE(directory.empty());
    EXPECT_TRUE(platform::IsPathSeparator(directory.back())) << directory;
    // The test binary is package_tests, with .exe on Windows; the default package and notes paths
    // lie beside it.
    EXPECT_TRUE(fs::exists(directory + "package_tests") ||
                fs::exists(directory + "package_tests.exe"))
        << directory;
    EXPECT_EQ(DefaultLoadOptions().packagePath, directory + "TarvUpdate.Bin");
    EXPECT_EQ(DefaultLoadOptions().releaseNotesPath, directory + "readme.txt");
    EXPECT_EQ(GetModuleDisplayName(), "package_tests");
}

}  // namespace
}  // namespace tarv
