// The run log's lines: what a device that answers oddly, a run without a reply and a message
// that is not UTF-8 make of them, and appending to a file that already holds lines.
#include "station/run_log.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tarv {
namespace {

// Every field is filled, so the format test below sees each field with a value; the start's
// milliseconds come out as the ".123" fraction of the timestamp.
RunRecord Typical() {
    RunRecord record;
    record.start = std::chrono::system_clock::time_point(std::chrono::milliseconds(1796907005123));
    record.durationMs = 15234;
    record.devicePath = "/dev/hidraw3";
    record.deviceVersions = std::array<std::string, 3>{"P100", "S100", "M100"};
    record.packageVersions = {"P210", "S118", "M305"};
    record.packagePath = "/srv/line/TarvUpdate.Bin";
    record.packageSha256 = "8f3c9e5b1f0a2d4c6e8a0b2d4f6a8c0e2a4c6e8f0b2d4f6a8c0e2a4c6e8f0b2d";
    record.outcome = RunOutcome::Success;
    record.runId = "0f8e2c1a-5b7d-4e3f-9a1b-2c3d4e5f6a7b";
    record.station = "line-2";
    record.place = "1-1.4";
    record.unit = "TV2312-0042";
    return record;
}

// Zeroes the reply first, so bytes past the text read as 0; the length byte is written last, so it
// wins over any text byte at OFF_LENGTH.
InfoReply ReplyOf(const std::string& text, std::uint8_t length) {
    InfoReply reply;
    reply.bytes.fill(0);
    std::copy(text.begin(), text.end(), reply.bytes.begin());
    reply.bytes[InfoReply::OFF_LENGTH] = length;
    return reply;
}

// The expected string fixes both the field order and the spellings; a Success run with no message
// writes "message":null rather than leaving the field out.
TEST(RunLog, ALineIsOneObjectWithTheFieldsInOrder) {
    EXPECT_EQ(
        FormatRunRecord(Typical()),
        R"({"start":"2026-12-10T12:50:05.123Z","durationMs":15234,"device":"/dev/hidraw3",)"
        R"("deviceVersions":{"program":"P100","sound":"S100","map":"M100"},)"
        R"("packageVersions":{"program":"P210","sound":"S118","map":"M305"},)"
        R"("package":"/srv/line/TarvUpdate.Bin",)"
        R"("packageSha256":"8f3c9e5b1f0a2d4c6e8a0b2d4f6a8c0e2a4c6e8f0b2d4f6a8c0e2a4c6e8f0b2d",)"
        R"("result":"success","message":null,)"
        R"("runId":"0f8e2c1a-5b7d-4e3f-9a1b-2c3d4e5f6a7b","station":"line-2","place":"1-1.4",)"
        R"("unit":"TV2312-0042"})");
    // A unit nobody could name is null, as an unknown is everywhere in the line.
    RunRecord anonymous = Typical();
    // An empty unit string is what the formatter turns into null.
    anonymous.unit.clear();
    EXPECT_EQ(nlohmann::json::parse(FormatRunRecord(anonymous))["unit"], nullptr);
}

TEST(RunLog, WhatADeviceAnswersBecomesValidJsonWhateverItIs) {
    EXPECT_EQ(ReplyVersions(ReplyOf("P100SS100CM100", 20)),
              (std::array<std::string, 3>{"P100", "S100", "M100"}));
    // A version with non-printable bytes becomes the hex of its four bytes: 'P' 0x50, '1' 0x31,
    // then 0x01 and 0x02 give "0x50310102".
    EXPECT_EQ(ReplyVersions(ReplyOf("P1\x01\x02SS100CM100", 20)),
              (std::array<std::string, 3>{"0x50310102", "S100", "M100"}));
    // The same text with the length byte at 13 instead of 20 yields no versions at all, not a
    // partial set.
    EXPECT_EQ(ReplyVersions(ReplyOf("P100SS100CM100", 13)), std::nullopt) << "L too small";
    // Changing only the first letter from 'P' to 'X' is enough to reject the whole reply.
    EXPECT_EQ(ReplyVersions(ReplyOf("X100SS100CM100", 20)), std::nullopt) << "not the tag";

    RunRecord odd = Typical();
    odd.deviceVersions.reset();
    odd.outcome = RunOutcome::Failure;
    // Bytes 0xff and 0xfe are not valid UTF-8; the parse below would throw if the formatter passed
    // them through.
    odd.message = "Write data faile\xff";
    odd.devicePath = "/dev/\xfehidraw";
    const auto line = nlohmann::json::parse(FormatRunRecord(odd));
    EXPECT_EQ(line["deviceVersions"], nullptr);
    EXPECT_EQ(line["result"], "failure");
    // The bad byte is replaced by U+FFFD (bytes EF BF BD) instead of being dropped.
    EXPECT_EQ(line["message"], "Write data faile\xef\xbf\xbd");

    RunRecord declined = Typical();
    declined.outcome = RunOutcome::Declined;
    EXPECT_EQ(nlohmann::json::parse(FormatRunRecord(declined))["result"], "declined");
}

TEST(RunLog, AppendsWholeLinesAfterWhatIsThere) {
    const testing::TempDir dir;
    const std::string path = dir / "line.log";
    // The existing line shows that Open and Append add to the file rather than truncate it.
    std::ofstream(path) << "earlier\n";
    std::string error;
    {
        // The log lives in this block so that it is destroyed, and its writes are finished, before
        // the file is read back.
        const auto log = CRunLog::Open(path, error);
        ASSERT_NE(log, nullptr) << error;
        ASSERT_TRUE(log->Append(Typical(), error)) << error;
        ASSERT_TRUE(log->Append(Typical(), error)) << error;
    }
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string line = FormatRunRecord(Typical());
    EXPECT_EQ(text.str(), "earlier\n" + line + "\n" + line + "\n");

    // The system's own words follow the path ("No such file or directory", "Path not found").
    const std::string missing = dir / "no/such/dir.log";
    EXPECT_EQ(CRunLog::Open(missing, error), nullptr);
    // rfind from position 0 tests for a prefix: the message must start with the path.
    EXPECT_EQ(error.rfind("cannot write the log " + missing + ": ", 0), 0u) << error;
    // Something must follow the prefix, namely the system's own reason.
    EXPECT_GT(error.size(), ("cannot write the log " + missing + ": ").size()) << error;
}

// A line someone else left unfinished does not swallow the next record: it starts a clean line.
TEST(RunLog, ARecordStartsItsOwnLineAfterAnUnfinishedOne) {
    const testing::TempDir dir;
    const std::string path = dir / "line.log";
    // The file ends without a newline, as if a writer had stopped mid-line.
    std::ofstream(path) << "earlier\ncut off";
    std::string error;
    const auto log = CRunLog::Open(path, error);
    ASSERT_NE(log, nullptr) << error;
    ASSERT_TRUE(log->Append(Typical(), error)) << error;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    // Append put the missing newline before its own record.
    EXPECT_EQ(text.str(), "earlier\ncut off\n" + FormatRunRecord(Typical()) + "\n");
}

}  // namespace
}  // namespace tarv
