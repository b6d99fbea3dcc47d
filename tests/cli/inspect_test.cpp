// `inspect`, run as a package engineer or a script runs it: what the package holds, and whether
// the checks a run makes before it touches the device would pass.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_process.h"
#include "support/package_writer.h"
#include "support/temp_dir.h"

namespace tarv {
namespace {

using testing::Bytes;
using testing::CliResult;
using testing::PackageWriter;
using testing::RunCli;
using testing::TypicalPackage;

// Stands for a section the package does not hold: the JSON report gives it as that section's
// length, and validation gives it as the section's record length and record check.
constexpr std::uint32_t ABSENT = 0xFFFFFFFF;

// Each test gets its own temporary folder, and every package it writes goes to the same file name
// inside it.
class Inspect : public ::testing::Test {
  protected:
    // Each call overwrites the package from the previous call. The name matters: checksum lines in
    // the digest test name TarvUpdate.Bin, and the checksum file is found at this path plus
    // ".sha256".
    std::string Write(const PackageWriter& writer) {
        const std::string path = m_dir / "TarvUpdate.Bin";
        writer.WriteTo(path);
        return path;
    }
    testing::TempDir m_dir;
};

// The top-level fields echo the header as written, while the "validation" object in later tests
// holds the values a run works out itself.
TEST_F(Inspect, JsonDescribesAValidPackage) {
    const PackageWriter writer = TypicalPackage();
    const CliResult run = RunCli({"inspect", "--json", Write(writer)});
    ASSERT_EQ(run.status, 0) << run.out << run.err;

    // The whole of stdout is parsed as one document, so `inspect --json` must print exactly one
    // JSON value and nothing else.
    const auto j = nlohmann::json::parse(run.out);
    const PackageHeader h = writer.Header();
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["payloadLength"], writer.Payload().size());
    EXPECT_EQ(j["mapScrambleLength"], 64);
    // "P101" "S" "S202" "C" "M303" and six zero bytes.
    EXPECT_EQ(j["versionTextHex"],
              "50313031535332303243"
              "4d333033"
              "000000000000");
    // Pairs each JSON key with its header section, so that one loop checks offset, length, flash
    // address and presence for all three.
    const std::pair<const char*, PackageSection> sections[] = {
        {"program", h.Program}, {"sound", h.Sound}, {"map", h.Map}};
    for (const auto& [name, s] : sections) {
        EXPECT_EQ(j[name]["offset"], s.Offset) << name;
        EXPECT_EQ(j[name]["length"], s.Length) << name;
        EXPECT_EQ(j[name]["flashAddress"], s.FlashAddress) << name;
        EXPECT_EQ(j[name]["present"], true) << name;
    }
    // The program's version is the hex of its own four version bytes, which are the first eight
    // hex digits of versionTextHex above.
    EXPECT_EQ(j["program"]["version"], "50313031");
    // These are the check bytes stored in the header, copied unchanged.
    EXPECT_EQ(j["checks"]["program"], h.ProgramCheck);
    EXPECT_EQ(j["checks"]["sound"], h.SoundCheck);
    EXPECT_EQ(j["checks"]["map"], h.MapCheck);
}

// A missing sound section still exits with 0: absence is reported in the fields, not treated as a
// refusal.
TEST_F(Inspect, JsonMarksAnAbsentSection) {
    const CliResult run = RunCli({"inspect", "--json", Write(TypicalPackage().NoSound())});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    const auto j = nlohmann::json::parse(run.out);
    EXPECT_EQ(j["sound"]["present"], false);
    EXPECT_EQ(j["sound"]["length"], ABSENT);
}

// The file does not exist, so the loader refuses it; the report still goes to stdout as JSON, with
// exit status 1.
TEST_F(Inspect, JsonGivesTheExactMessageOfAPackageTheLoaderRefuses) {
    const struct {
        const char* name;
        std::string path;
        const char* error;
        std::string hint;  // empty: none
    } cases[] = {
        {"missing file", m_dir / "nothing-here.bin", "Open updata file faile !",
         "The package file " + (m_dir / "nothing-here.bin") +
             " cannot be opened: there is no such file."},
    };
    for (const auto& c : cases) {
        const CliResult run = RunCli({"inspect", "--json", c.path});
        EXPECT_EQ(run.status, 1) << c.name;
        // The whole object is compared, so the report may carry no keys beyond ok, error and, only
        // when the case gives one, hint.
        nlohmann::json expected{{"ok", false}, {"error", c.error}};
        if (!c.hint.empty()) {
            expected["hint"] = c.hint;
        }
        EXPECT_EQ(nlohmann::json::parse(run.out), expected) << c.name;
    }
}

// The text report runs the same loader and sends a refusal to stderr, leaving stdout empty.
TEST_F(Inspect, TextReportListsTheSectionsAndRefusalsGoToStderr) {
    const CliResult good = RunCli({"inspect", Write(TypicalPackage().NoMap())});
    ASSERT_EQ(good.status, 0) << good.err;
    // The row's columns are the section name, payload offset, length, flash address and version,
    // in fixed widths.
    EXPECT_NE(good.out.find("program  0x00000080  0x00000bb8  0x40010000     P101"),
              std::string::npos)
        << good.out;
    // With NoMap the map still gets a row, and that row says absent.
    EXPECT_NE(good.out.find("map      "), std::string::npos);
    EXPECT_NE(good.out.find("absent"), std::string::npos);
    EXPECT_NE(good.out.find("Version text        P101SS202CM303"), std::string::npos);

    // 1100 bytes is below 1024 + 128 = 1152, which is the key block plus the header, so loading
    // stops before any section is read.
    const std::string tooShort = m_dir / "short.bin";
    testing::WriteFile(tooShort, std::string(1100, '\0'));
    const CliResult bad = RunCli({"inspect", tooShort});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err,
              "File size must be more than 128 bytes!\n"
              "The package file is 1100 bytes long; a package holds a 1024-byte key block, a "
              "128-byte header and its sections, so it needs more than 1152 bytes.\n");
}

// A package cut short (a download that stopped, a copy to a full stick) is refused with the
// format's message, and a second line says how long the file is and what it needs.
TEST_F(Inspect, APackageCutShortSaysItsLengthAndWhatItNeeds) {
    const PackageWriter typical = TypicalPackage();
    const PackageHeader h = typical.Header();
    // The offset is widened to size_t before the addition, so the sum is done in size_t and cannot
    // wrap at 32 bits.
    const std::size_t mapEnd = std::size_t{h.Map.Offset} + h.Map.Length;
    // Copies the typical writer and truncates only the written file, leaving the header's section
    // offsets and lengths as they were.
    const auto cut = [&](std::size_t length) {
        return PackageWriter(typical).EditFile([length](Bytes& file) { file.resize(length); });
    };
    // The second case ends the file 261 bytes (256 + 5) before 1024 + mapEnd. That is the end the
    // header gives the map, counted after the 1024-byte key block, and it is the length the hint
    // says is needed.
    const struct {
        const char* name;
        PackageWriter writer;
        std::string error;
        std::string hint;
    } cases[] = {
        {"shorter than the key block", cut(500), "Read file error !",
         "The package file is 500 bytes long; a package holds a 1024-byte key block, a 128-byte "
         "header and its sections, so it needs more than 1152 bytes."},
        {"cut inside the map", cut(1024 + mapEnd - 256 - 5), "Read file information faile !",
         "The package file is " + std::to_string(1024 + mapEnd - 256 - 5) +
             " bytes long, but its header puts the map section at payload bytes " +
             std::to_string(h.Map.Offset) + " to " + std::to_string(mapEnd) +
             ", so it needs at least " + std::to_string(1024 + mapEnd) +
             " bytes: the file is cut short or its header is damaged."},
    };
    // Each case is run both ways: the text form puts the error and then the hint on stderr, and
    // the JSON form carries exactly ok, error and hint.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c.writer);
        const CliResult text = RunCli({"inspect", path});
        EXPECT_EQ(text.status, 1);
        const CliResult json = RunCli({"inspect", "--json", path});
        EXPECT_EQ(json.status, 1);
        EXPECT_EQ(text.err, c.error + "\n" + c.hint + "\n");
        EXPECT_EQ(nlohmann::json::parse(json.out),
                  (nlohmann::json{{"ok", false}, {"error", c.error}, {"hint", c.hint}}));
    }
}

// inspect checks the package's digest as an update does, and says what it checked it against.
TEST_F(Inspect, ChecksTheDigestItsMakerPublished) {
    // The expected digest comes from a first run that has no checksum file and no --sha256, which
    // the first case shows passes with status 0.
    const PackageWriter writer = TypicalPackage();
    const std::string path = Write(writer);
    const std::string good = RunCli({"inspect", "--json", path}).out;
    const std::string digest = nlohmann::json::parse(good)["sha256"];
    // Sixty-four hex characters, the form of a SHA-256, used as a digest that disagrees with the
    // package's own.
    const std::string other(64, 'a');
    const std::string sums = path + ".sha256";
    // Checksum lines take the sha256sum form, the digest followed by two spaces and a file name.
    // On success checkedAgainst is searched for in stdout; on failure stderr must begin with it.
    const struct {
        const char* name;
        std::string checksumFile;  // empty: none beside the package
        std::vector<std::string> options;
        int status;
        std::string checkedAgainst;  // the text report's line, or the start of the refusal
    } cases[] = {
        {"nothing published",
         "",
         {},
         0,
         "SHA-256 check       none: no " + sums + " and no --sha256\n"},
        {"the checksum file agrees",
         digest + "  TarvUpdate.Bin\n",
         {},
         0,
         "SHA-256 check       matches " + sums + "\n"},
        {"--sha256 agrees, in place of a file that does not",
         other + "  TarvUpdate.Bin\n",
         {"--sha256", digest},
         0,
         "SHA-256 check       matches --sha256\n"},
        {"the checksum file disagrees",
         other + "  TarvUpdate.Bin\n",
         {},
         1,
         "The package file is damaged: its SHA-256 is not the one expected. The file " + path +
             " has SHA-256 " + digest + ", but " + sums + " gives " + other + "."},
        {"--sha256 disagrees",
         "",
         {"--sha256", other},
         1,
         "The package file is damaged: its SHA-256 is not the one expected."},
        {"a checksum file without the package's name",
         other + "  Other.Bin\n",
         {},
         1,
         "The checksum file " + sums + " holds no SHA-256 for TarvUpdate.Bin"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes any checksum file a previous case wrote, so a case with no file really has none.
        // Removing a file that is not there is not an error.
        std::filesystem::remove(sums);
        if (!c.checksumFile.empty()) {
            testing::WriteFile(sums, c.checksumFile);
        }
        // Options go before the package path.
        std::vector<std::string> arguments = {"inspect"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        arguments.push_back(path);
        const CliResult run = RunCli(arguments);
        EXPECT_EQ(run.status, c.status) << run.err;
        if (c.status == 0) {
            EXPECT_NE(run.out.find(c.checkedAgainst), std::string::npos) << run.out;
        } else {
            EXPECT_EQ(run.out, "");
            // rfind with position 0 only matches at the start, so this checks that stderr begins
            // with the expected text.
            EXPECT_EQ(run.err.rfind(c.checkedAgainst, 0), 0u) << run.err;
        }
    }
    // One byte changed: refused, as an update refuses it.
    testing::WriteFile(sums, digest + "  TarvUpdate.Bin\n");
    Write(PackageWriter(writer).EditFile([](Bytes& file) { file[2000] ^= 0x01; }));
    const CliResult damaged = RunCli({"inspect", "--json", path});
    EXPECT_EQ(damaged.status, 1);
    EXPECT_EQ(nlohmann::json::parse(damaged.out)["ok"], false) << damaged.out;
}

// --- The run's checks, worked out here from the package format --------------------------------

std::uint32_t Le32(const Bytes& bytes, std::size_t at) {
    // Assembles four bytes little-endian, so bytes 01 02 03 04 give 0x04030201. Bytes past the end
    // of the buffer read as zero.
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value |= std::uint32_t{at + i < bytes.size() ? bytes[at + i] : std::uint8_t{0}} << (8 * i);
    }
    return value;
}

// The value that makes the program's little-endian words sum to 0.
std::uint32_t WordCheck(const Bytes& payload, const PackageSection& program) {
    std::uint32_t sum = 0;
    // Only whole words are summed: with a Length of 10, i takes 0 and 4, and the last two bytes
    // are left out.
    for (std::uint32_t i = 0; i + 4 <= program.Length; i += 4) {
        sum += Le32(payload, program.Offset + i);
    }
    // Unsigned negation wraps, so a sum of 0x10 gives 0xFFFFFFF0, and sum plus check is 0 modulo
    // 2^32.
    return 0u - sum;
}

// The page sums (byte sum XOR 0x416) of the sound's pages, the last one taken whole.
std::uint32_t SoundPageSums(const Bytes& payload, const PackageSection& sound) {
    std::uint32_t total = 0;
    // The page count is the Length rounded up to 256: a Length of 300 gives pages 0 and 1, and a
    // Length of 0 gives none, with a total of 0.
    for (std::uint32_t page = 0; page * 256 < sound.Length; ++page) {
        std::uint32_t sum = 0;
        for (std::uint32_t i = 0; i < 256; ++i) {
            const std::size_t at = sound.Offset + page * 256 + i;
            // The last page is read whole, even past the section's end, so bytes after the sound
            // count toward the sum; bytes past the payload count as zero.
            sum += at < payload.size() ? payload[at] : 0;
        }
        // Each page's byte sum is XORed with 0x416 before it is added. The total wraps at 32 bits.
        total += sum ^ 0x416;
    }
    return total;
}

// The cases show basePercent rising by 10 for each section left out: 10 with all three, 20 with
// one missing, 30 with program only.
TEST_F(Inspect, JsonValidationOfAValidPackageHasTheRunsValues) {
    const struct {
        const char* name;
        PackageWriter writer;
        int basePercent;
    } cases[] = {
        {"all three sections", TypicalPackage(), 10},
        {"no sound", TypicalPackage().NoSound(), 20},
        {"no map", TypicalPackage().NoMap(), 20},
        {"program only", TypicalPackage().NoSound().NoMap(), 30},
        {"a megabyte of sound",
         TypicalPackage().Sound(testing::PatternBytes(1 << 20, 9), 0x40100000, "S999"), 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CliResult run = RunCli({"inspect", "--json", Write(c.writer)});
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const auto v = nlohmann::json::parse(run.out)["validation"];
        const PackageHeader h = c.writer.Header();
        const Bytes payload = c.writer.Payload();

        EXPECT_EQ(v["ok"], true);
        EXPECT_EQ(v["lengths"][0], h.Program.Length);
        EXPECT_EQ(v["lengths"][1], h.Sound.Present() ? h.Sound.Length : ABSENT);
        // The map's record length is its section length plus 256, while an absent sound or map
        // gives ABSENT.
        EXPECT_EQ(v["lengths"][2], h.Map.Present() ? h.Map.Length + 256 : ABSENT);
        EXPECT_EQ(v["checks"][0], WordCheck(payload, h.Program));
        EXPECT_EQ(v["checks"][1], h.Sound.Present() ? SoundPageSums(payload, h.Sound) : ABSENT);
        // The map's sums cover the random table this load drew, so only its presence is fixed.
        EXPECT_EQ(v["checks"][2] == ABSENT, !h.Map.Present());
        // checkBytes gives null for an absent section, where lengths and checks give ABSENT.
        EXPECT_EQ(v["checkBytes"][0], h.ProgramCheck);
        EXPECT_EQ(v["checkBytes"][1],
                  h.Sound.Present() ? nlohmann::json(h.SoundCheck) : nlohmann::json(nullptr));
        EXPECT_EQ(v["checkBytes"][2],
                  h.Map.Present() ? nlohmann::json(h.MapCheck) : nlohmann::json(nullptr));
        // 32 ms a KiB and 34 ms per 4 KiB of payload, and 4 s; the sections' extra seconds
        // come off again once their check bytes match.
        const std::uint32_t units = static_cast<std::uint32_t>(payload.size() - 128) / 1024;
        // Worked example: a payload of 128 + 5000 bytes gives units = 4, so the expected value is
        // 32·4 + 34·(4/4) + 4000 = 4162 ms. Both divisions are integer divisions.
        EXPECT_EQ(v["timeLeftMs"], 32 * units + 34 * (units / 4) + 4000);
        EXPECT_EQ(v["basePercent"], c.basePercent);
    }
}

// Every package here loads, so the top-level ok is true. Only the run's checks refuse it, and the
// exit status is still 1.
TEST_F(Inspect, ValidationRefusesWhatEveryRunWouldRefuseWithItsExactMessage) {
    // hint is true for the cases that, like the length refusals above, add a second line about the
    // file's length; the JSON must carry a hint key exactly then.
    const struct {
        const char* name;
        PackageWriter writer;
        const char* error;
        bool hint = false;  // a second line on the file's length
    } cases[] = {
        {"payload not aligned to 256 bytes", TypicalPackage().Align(false),
         "File format error, must be alignment 256 bytes !", true},
        {"program outside the payload",
         TypicalPackage().EditHeader([](PackageHeader& h) { h.Program.Offset = 0x10000; }),
         "Read program paramater faile !", true},
        {"program longer than the flash",
         TypicalPackage().EditHeader([](PackageHeader& h) { h.Program.Length = 0x07F00001; }),
         "Read program paramater faile !"},
        {"wrong program check byte",
         TypicalPackage().EditHeader([](PackageHeader& h) { h.ProgramCheck ^= 0x01; }),
         "Check data faile !"},
        {"wrong sound check byte",
         TypicalPackage().EditHeader([](PackageHeader& h) { h.SoundCheck ^= 0x80; }),
         "Check data faile !"},
        {"sound not above the program", TypicalPackage().EditHeader([](PackageHeader& h) {
             h.Sound.FlashAddress = h.Program.FlashAddress;
         }),
         "Read address file faile !"},
        {"map not above the sound", TypicalPackage().EditHeader([](PackageHeader& h) {
             h.Map.FlashAddress = h.Sound.FlashAddress;
         }),
         "Read address file faile !"},
        {"program below 0x40010000",
         TypicalPackage().EditHeader([](PackageHeader& h) { h.Program.FlashAddress = 0x4000FFFF; }),
         "Read address file faile !"},
        {"absent sound out of order", TypicalPackage().NoSound().EditHeader([](PackageHeader& h) {
             h.Sound.FlashAddress = 0x40800000;
         }),
         "Read address file faile !"},
        {"no program", TypicalPackage().NoProgram(), "Must updata program file !"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = Write(c.writer);
        const CliResult json = RunCli({"inspect", "--json", path});
        EXPECT_EQ(json.status, 1);
        const auto j = nlohmann::json::parse(json.out);
        EXPECT_EQ(j["ok"], true) << "the package itself loads";
        EXPECT_EQ(j["validation"]["ok"], false);
        EXPECT_EQ(j["validation"]["error"], c.error);
        EXPECT_EQ(j["validation"].contains("hint"), c.hint) << j["validation"];

        const CliResult text = RunCli({"inspect", path});
        EXPECT_EQ(text.status, 1);
        // The text report states the refusal on stdout as one aligned line, with the same message
        // as the JSON error.
        EXPECT_NE(text.out.find(std::string("Run checks          refused: ") + c.error + "\n"),
                  std::string::npos)
            << text.out;
    }
}

// Checks the text report against the same helper arithmetic used for the JSON validation, with the
// map absent.
TEST_F(Inspect, TextReportGivesTheRunsValues) {
    const PackageWriter writer = TypicalPackage().NoMap();
    const CliResult run = RunCli({"inspect", Write(writer)});
    ASSERT_EQ(run.status, 0) << run.err;
    const PackageHeader h = writer.Header();
    char lengths[128];
    std::snprintf(lengths, sizeof lengths,
                  "Record lengths      program 0x%08x  sound 0x%08x  map absent\n",
                  h.Program.Length, h.Sound.Length);
    char checks[128];
    std::snprintf(checks, sizeof checks, "Record checks       program 0x%08x  sound 0x%08x",
                  WordCheck(writer.Payload(), h.Program), SoundPageSums(writer.Payload(), h.Sound));
    EXPECT_NE(run.out.find("Run checks          passed\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(lengths), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(checks), std::string::npos) << run.out;
    // A package without a map starts its bar at 20%, matching basePercent for the no-map case
    // above.
    EXPECT_NE(run.out.find("bar from 20%"), std::string::npos) << run.out;
}

// A missing package path and an unknown command are usage errors with exit 2, while --help
// succeeds with exit 0.
TEST(InspectUsage, ExitsWithTwoOnAUsageError) {
    EXPECT_EQ(RunCli({"inspect"}).status, 2);
    EXPECT_EQ(RunCli({"no-such-command"}).status, 2);
    EXPECT_EQ(RunCli({"--help"}).status, 0);
}

}  // namespace
}  // namespace tarv
