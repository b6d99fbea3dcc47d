// The recorder: rows go in behind the runs' backs, and whatever goes wrong with the database
// (a file that cannot be had, a full disk, a read-only folder, another writer holding it, a
// newer program's file) never holds a run up, is told once, and loses nothing that can still be
// written.
#include "rundb/run_recorder.h"

#include <filesystem>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "faulty_vfs.h"
#include "rundb_fixture.h"

namespace tarv {
namespace {

using std::chrono::system_clock;
using testing::DiskFault;
using testing::EndedRecord;
using testing::FaultyDisk;
using testing::FileBytes;
using testing::StartOf;
using testing::TempDir;

constexpr std::chrono::seconds WAIT{20};

std::vector<RunRow> Rows(const std::string& path) {
    CRunDatabase::Opened opened = CRunDatabase::Open(path, CRunDatabase::Mode::Read);
    EXPECT_NE(opened.database, nullptr) << opened.error;
    std::vector<RunRow> rows;
    std::string error;
    if (opened.database != nullptr) {
        EXPECT_TRUE(opened.database->Runs({}, rows, error)) << error;
    }
    return rows;
}

// Hands over `count` runs, each as it starts and as it ends.
std::vector<RunRecord> RecordRuns(CRunRecorder& recorder, int count,
                                  RunOutcome outcome = RunOutcome::Success) {
    std::vector<RunRecord> runs;
    for (int i = 0; i < count; ++i) {
        runs.push_back(EndedRecord(outcome, system_clock::now(), "SN-" + std::to_string(i)));
        recorder.Started(StartOf(runs.back()));
        recorder.Ended(runs.back());
    }
    return runs;
}

TEST(RunRecorder, RecordsEveryRunAndTodaysCountsFromTheDatabase) {
    TempDir dir;
    const std::string path = dir / "data/tarv-updater/runs.sqlite";  // folders made
    {
        CRunRecorder recorder(path, "bench-1");
        RecordRuns(recorder, 3);
        RecordRuns(recorder, 1, RunOutcome::Failure);
        ASSERT_TRUE(recorder.Flush(WAIT));
        EXPECT_EQ(recorder.Unwritten(), 0u);
        EXPECT_TRUE(recorder.TakeNotices().empty());
        ASSERT_TRUE(recorder.Today().has_value());
        EXPECT_EQ(recorder.Today()->successes, 3);
        EXPECT_EQ(recorder.Today()->failures, 1);
    }
    EXPECT_EQ(Rows(path).size(), 4u);
    // A restart: the counts are the database's, not the session's.
    CRunRecorder again(path, "bench-1");
    ASSERT_TRUE(again.Flush(WAIT));
    ASSERT_TRUE(again.Today().has_value());
    EXPECT_EQ(again.Today()->successes, 3);
    // Another station's runs in the same file are its own.
    CRunRecorder other(path, "bench-2");
    ASSERT_TRUE(other.Flush(WAIT));
    ASSERT_TRUE(other.Today().has_value());
    EXPECT_EQ(other.Today()->successes, 0);
}

// The runs of a process cut off are found at the next start and said once.
TEST(RunRecorder, RunsCutOffEarlierAreCompletedAsInterruptedAndSaid) {
    TempDir dir;
    const std::string path = dir / "runs.sqlite";
    {
        CRunDatabase::Opened opened = CRunDatabase::Open(path, CRunDatabase::Mode::Write);
        ASSERT_NE(opened.database, nullptr);
        std::string error;
        // Written by this process before "its start": a former holder of its id.
        ASSERT_TRUE(opened.database->Insert(
            StartOf(EndedRecord(RunOutcome::Success, system_clock::now())), error));
    }
    CRunRecorder recorder(path, "bench-1");
    ASSERT_TRUE(recorder.Flush(WAIT));
    const std::vector<std::string> notices = recorder.TakeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("1 run was cut off"), std::string::npos) << notices[0];
    EXPECT_FALSE(recorder.HadProblem());
    EXPECT_EQ(Rows(path).at(0).outcome, "interrupted");
}

// Each way the database can fail: the runs are handed over at once all the same, the operator is
// told once, and what could not go in counts as unwritten.
TEST(RunRecorder, ADatabaseThatCannotBeWrittenIsToldOnceAndNeverHoldsARunUp) {
    TempDir dir;
    testing::WriteFile(dir / "a-file", "not a folder");
    const struct {
        const char* name;
        std::string path;  // relative to dir
        DiskFault fault;
        const char* says;
    } cases[] = {
        {"no folder can be made", "a-file/runs.sqlite", DiskFault::None, "cannot open"},
        {"a full disk", "full.sqlite", DiskFault::Full, "full"},
        {"a read-only folder", "read-only.sqlite", DiskFault::ReadOnly, "unable to open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = dir / c.path;
        FaultyDisk disk;
        // A file that was fine until now: its first rows are in.
        if (c.fault != DiskFault::None) {
            CRunRecorder before(path, "bench-1");
            RecordRuns(before, 1);
            ASSERT_TRUE(before.Flush(WAIT));
        }
        disk.Set(c.fault);
        CRunRecorder recorder(path, "bench-1");
        const auto handedOver = std::chrono::steady_clock::now();
        RecordRuns(recorder, 5);
        EXPECT_LT(std::chrono::steady_clock::now() - handedOver, RUN_DB_BUSY_WAIT / 2)
            << "handing a run over never waits for the database";
        EXPECT_FALSE(recorder.Flush(std::chrono::milliseconds(300)));
        RecordRuns(recorder, 2);
        EXPECT_FALSE(recorder.Flush(std::chrono::milliseconds(1500)));
        EXPECT_TRUE(recorder.HadProblem());
        EXPECT_EQ(recorder.Unwritten(), 14u);
        std::vector<std::string> notices = recorder.TakeNotices();
        ASSERT_EQ(notices.size(), 1u) << "told once, however often it was tried";
        EXPECT_EQ(notices[0].rfind("Runs are not being recorded in the run database: ", 0), 0u)
            << notices[0];
        std::string lower = notices[0];
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
        EXPECT_NE(lower.find(c.says), std::string::npos) << notices[0];
        EXPECT_TRUE(recorder.TakeNotices().empty());
        disk.Set(DiskFault::None);
        if (c.fault != DiskFault::None) {
            // The disk has room again: everything waiting goes in, nothing lost.
            ASSERT_TRUE(recorder.Flush(WAIT));
            EXPECT_EQ(recorder.Unwritten(), 0u);
            EXPECT_EQ(Rows(path).size(), 8u);
        }
    }
}

// Another program holding the file for longer than a writer waits: the rows wait too and go in
// once it lets go; a reader beside a writer never holds it up.
TEST(RunRecorder, AFileHeldByAnotherWriterDelaysTheRowsButLosesNone) {
    TempDir dir;
    const std::string path = dir / "runs.sqlite";
    CRunRecorder recorder(path, "bench-1");
    ASSERT_TRUE(recorder.Flush(WAIT));

    sqlite3* holder = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &holder), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    RecordRuns(recorder, 3);
    EXPECT_FALSE(recorder.Flush(RUN_DB_BUSY_WAIT + std::chrono::seconds(1)));
    const std::vector<std::string> notices = recorder.TakeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("locked"), std::string::npos) << notices[0];
    ASSERT_EQ(sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr), SQLITE_OK);

    // A reader in the middle of a read while the rows go in.
    sqlite3_stmt* reading = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(holder, "SELECT run_id FROM runs", -1, &reading, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(holder, "BEGIN", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_step(reading);
    ASSERT_TRUE(recorder.Flush(WAIT));
    EXPECT_EQ(recorder.Unwritten(), 0u);
    sqlite3_finalize(reading);
    sqlite3_exec(holder, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
    EXPECT_EQ(Rows(path).size(), 3u);
}

// A newer program's file: told once, left exactly as it was, and the rows count as lost.
TEST(RunRecorder, ANewerProgramsFileIsLeftAsItWas) {
    TempDir dir;
    const std::string path = dir / "runs.sqlite";
    {
        CRunDatabase::Opened made = CRunDatabase::CreateAtVersion(path, RUN_DB_SCHEMA + 1);
        ASSERT_NE(made.database, nullptr) << made.error;
    }
    const std::string before = FileBytes(path);
    CRunRecorder recorder(path, "bench-1");
    RecordRuns(recorder, 2);
    EXPECT_FALSE(recorder.Flush(std::chrono::milliseconds(2000)));
    EXPECT_EQ(recorder.Unwritten(), 4u);
    const std::vector<std::string> notices = recorder.TakeNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("newer version"), std::string::npos) << notices[0];
    EXPECT_EQ(FileBytes(path), before);
}

}  // namespace
}  // namespace tarv
