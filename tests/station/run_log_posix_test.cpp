// The run log on a disk that takes only part of a record, made here with a file-size limit.
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "station/run_log.h"

namespace tarv {
namespace {

RunRecord Typical() {
    RunRecord record;
    record.durationMs = 15234;
    record.devicePath = "/dev/hidraw3";
    record.packagePath = "/srv/line/TarvUpdate.Bin";
    record.outcome = RunOutcome::Success;
    return record;
}

// A limit a few bytes past the end: the record is refused whole, the file keeps only whole
// lines, and the next record starts a clean line.
TEST(RunLog, ARecordIsInTheFileWholeOrNotAtAll) {
    const testing::TempDir dir;
    const std::string path = dir / "line.log";
    std::ofstream(path) << "earlier\n";
    std::string error;
    const auto log = CRunLog::Open(path, error);
    ASSERT_NE(log, nullptr) << error;

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousXfsz = std::signal(SIGXFSZ, SIG_IGN);
    rlimit tight = saved;
    tight.rlim_cur = std::filesystem::file_size(path) + 20;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
    const bool appended = log->Append(Typical(), error);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previousXfsz);
    EXPECT_FALSE(appended);
    EXPECT_NE(error.find("cannot write the log " + path), std::string::npos) << error;
    EXPECT_EQ(std::filesystem::file_size(path), 8u) << "nothing of the record is left";

    ASSERT_TRUE(log->Append(Typical(), error)) << error;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "earlier\n" + FormatRunRecord(Typical()) + "\n");
}

}  // namespace
}  // namespace tarv
