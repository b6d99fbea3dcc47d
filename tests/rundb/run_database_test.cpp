// The run database on its own: rows as runs start and end, the schema's versions, damaged and
// newer files, runs cut off by the end of their program, and the history's queries.
#include "rundb/run_database.h"

#include <filesystem>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "rundb_fixture.h"

namespace tarv {
namespace {

using std::chrono::hours;
using std::chrono::system_clock;
using testing::EndedRecord;
using testing::FileBytes;
using testing::StartOf;
using testing::TempDir;
using testing::WriteFile;

// Returns null on failure after recording a non-fatal failure with the error. An ASSERT can't stop
// the test from a helper that returns a value, so each caller asserts on the pointer itself.
std::unique_ptr<CRunDatabase> OpenForWriting(const std::string& path) {
    CRunDatabase::Opened opened = CRunDatabase::Open(path, CRunDatabase::Mode::Write);
    EXPECT_NE(opened.database, nullptr) << opened.error;
    return std::move(opened.database);
}

// A failed query marks the test failed and still returns whatever rows were collected. The default
// filter takes every row.
std::vector<RunRow> AllRuns(CRunDatabase& db, RunFilter filter = {}) {
    std::vector<RunRow> rows;
    std::string error;
    EXPECT_TRUE(db.Runs(filter, rows, error)) << error;
    return rows;
}

// Runs SQL on the file as another program would.
void Sql(const std::string& path, const std::string& sql) {
    // Opens the file with SQLite directly, not through CRunDatabase, so its version checks and
    // migration don't run. A failed ASSERT here returns only from this helper, and the caller goes
    // on.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    const int result = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
    EXPECT_EQ(result, SQLITE_OK) << (error != nullptr ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
}

// Every outcome's row holds what its run said: running while it goes, then each field as it
// ended, read back exactly.
TEST(RunDatabase, EachOutcomesRowHoldsTheRunAsItStartedThenAsItEnded) {
    TempDir dir;
    const std::unique_ptr<CRunDatabase> db = OpenForWriting(dir / "runs.sqlite");
    ASSERT_NE(db, nullptr);
    const RunOutcome outcomes[] = {RunOutcome::Success, RunOutcome::Failure, RunOutcome::Declined,
                                   RunOutcome::Stopped};
    // An hour back, one minute later for each outcome, so each iteration's run is newer than the
    // one before.
    const auto start = system_clock::now() - hours(1);
    for (std::size_t i = 0; i < std::size(outcomes); ++i) {
        SCOPED_TRACE(OutcomeName(outcomes[i]));
        RunRecord ended = EndedRecord(outcomes[i], start + std::chrono::minutes(i));
        // A stopped run gets a message and times for only its first two steps. -1 marks a step
        // whose time is unknown.
        if (outcomes[i] == RunOutcome::Stopped) {
            ended.message = "stopped";
            ended.stepMs = {12, 400, -1, -1, -1, -1, -1};
        }
        std::string error;
        ASSERT_TRUE(db->Insert(StartOf(ended), error)) << error;
        // The only running row is this one, because every earlier run was completed before this
        // Insert.
        std::vector<RunRow> rows = AllRuns(*db, RunFilter{.outcome = "running"});
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].record.runId, ended.runId);
        // A row that has only started has no step times yet.
        EXPECT_EQ(rows[0].record.stepMs[0], -1);

        ASSERT_TRUE(db->Complete(ended, error)) << error;
        // Newest first with a limit of 1 takes this iteration's row, whether or not the fixture
        // gives the same unit to every run.
        rows = AllRuns(*db, RunFilter{.unit = ended.unit, .limit = 1});
        ASSERT_EQ(rows.size(), 1u);
        const RunRecord& r = rows[0].record;
        EXPECT_EQ(rows[0].outcome, OutcomeName(outcomes[i]));
        EXPECT_EQ(r.runId, ended.runId);
        EXPECT_EQ(r.station, ended.station);
        EXPECT_EQ(r.place, ended.place);
        EXPECT_EQ(r.devicePath, ended.devicePath);
        EXPECT_EQ(r.unit, ended.unit);
        EXPECT_EQ(r.unitSource, UnitSource::Serial);
        EXPECT_EQ(r.programVersion, ended.programVersion);
        EXPECT_EQ(r.start, ended.start);
        EXPECT_EQ(r.durationMs, ended.durationMs);
        EXPECT_EQ(r.deviceVersions, ended.deviceVersions);
        EXPECT_EQ(r.packageVersions, ended.packageVersions);
        EXPECT_EQ(r.packagePath, ended.packagePath);
        EXPECT_EQ(r.packageSha256, ended.packageSha256);
        EXPECT_EQ(r.message, ended.message);
        EXPECT_EQ(r.stepMs, ended.stepMs);
    }
    // Every start was followed by its end, so no row is left running, and each outcome is one row.
    EXPECT_TRUE(AllRuns(*db, RunFilter{.outcome = "running"}).empty());
    EXPECT_EQ(AllRuns(*db).size(), std::size(outcomes));
}

// A row whose start never went in (the database was busy then) is written whole at the end; an
// end written twice (a retry after a lost answer) stays one row.
TEST(RunDatabase, AnEndWithoutItsStartOrWrittenTwiceIsOneWholeRow) {
    TempDir dir;
    const std::unique_ptr<CRunDatabase> db = OpenForWriting(dir / "runs.sqlite");
    ASSERT_NE(db, nullptr);
    const RunRecord ended = EndedRecord(RunOutcome::Success, system_clock::now());
    std::string error;
    ASSERT_TRUE(db->Complete(ended, error)) << error;
    // The repeated end must update the same row, not add another.
    ASSERT_TRUE(db->Complete(ended, error)) << error;
    // A start that comes after its end must not set the row back to running or clear its step
    // times, as the next three checks show.
    ASSERT_TRUE(db->Insert(StartOf(ended), error)) << error;  // late: changes nothing
    const std::vector<RunRow> rows = AllRuns(*db);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].outcome, "success");
    EXPECT_EQ(rows[0].record.stepMs, ended.stepMs);
}

// A database of the first schema is migrated: its rows stay, the steps' times are unknown for
// them, and new rows have them.
TEST(RunDatabase, TheFirstSchemaIsMigratedWithItsRows) {
    TempDir dir;
    const std::string path = dir / "runs.sqlite";
    {
        // Builds the first schema only. The scope closes that connection before Sql writes to the
        // file.
        CRunDatabase::Opened first = CRunDatabase::CreateAtVersion(path, 1);
        ASSERT_NE(first.database, nullptr) << first.error;
    }
    // The row uses only the first schema's columns, with no step times.
    Sql(path,
        "INSERT INTO runs (run_id, station, place, node, unit, unit_source, package_path, "
        "package_program, package_sound, package_map, program_version, started_at, start_ms, day, "
        "ended_at, duration_ms, outcome, message, host, pid) VALUES ('old-run', 'bench-1', "
        "'1-1', '/dev/hidraw0', 'SN-OLD', 'serial', '/p/TarvUpdate.Bin', 'P1', 'S1', 'M1', "
        "'0.0.9', '2026-01-02T03:04:05.000Z', 1767323045000, '2026-01-02', "
        "'2026-01-02T03:04:16.000Z', 11000, 'success', NULL, 'elsewhere', 1)");

    const std::unique_ptr<CRunDatabase> db = OpenForWriting(path);
    ASSERT_NE(db, nullptr);
    // Opening for writing migrates the file to the current schema.
    EXPECT_EQ(db->SchemaVersion(), RUN_DB_SCHEMA);
    std::vector<RunRow> rows = AllRuns(*db);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].record.runId, "old-run");
    EXPECT_EQ(rows[0].record.unit, "SN-OLD");
    EXPECT_EQ(rows[0].record.durationMs, 11000u);
    // The migrated row has no step times, so they read as unknown.
    EXPECT_EQ(rows[0].record.stepMs[0], -1);

    std::string error;
    const RunRecord fresh = EndedRecord(RunOutcome::Success, system_clock::now());
    ASSERT_TRUE(db->Complete(fresh, error)) << error;
    rows = AllRuns(*db);
    ASSERT_EQ(rows.size(), 2u);
    // Newest first puts the fresh run ahead of the old row, and its step times are kept whole.
    EXPECT_EQ(rows[0].record.stepMs, fresh.stepMs);
}

// A file that a newer program wrote is refused, for writing and for reading, and not a byte of it
// changes; a file that is not a database, or whose structure is broken, is moved aside whole and
// a new database started, never overwritten.
TEST(RunDatabase, NewerFilesAreRefusedUntouchedAndDamagedOnesMovedAside) {
    TempDir dir;
    const std::string newer = dir / "newer.sqlite";
    {
        CRunDatabase::Opened made = CRunDatabase::CreateAtVersion(newer, RUN_DB_SCHEMA);
        ASSERT_NE(made.database, nullptr);
    }
    // Sets a schema version one past what this program knows.
    Sql(newer, "PRAGMA user_version=" + std::to_string(RUN_DB_SCHEMA + 1));
    // A snapshot of the bytes, to prove below that neither mode changed them.
    const std::string before = FileBytes(newer);
    for (const auto mode : {CRunDatabase::Mode::Write, CRunDatabase::Mode::Read}) {
        const CRunDatabase::Opened opened = CRunDatabase::Open(newer, mode);
        EXPECT_EQ(opened.database, nullptr);
        EXPECT_NE(opened.error.find("was written by a newer version of this program"),
                  std::string::npos)
            << opened.error;
        EXPECT_NE(opened.error.find("it was left as it is"), std::string::npos);
    }
    EXPECT_EQ(FileBytes(newer), before);
    // No WAL file appeared, so the refused file was never opened for writing.
    EXPECT_FALSE(std::filesystem::exists(newer + "-wal"));

    // A real database cut short within its schema page, and one that never was a database.
    const std::string valid = dir / "valid.sqlite";
    {
        const std::unique_ptr<CRunDatabase> db = OpenForWriting(valid);
        ASSERT_NE(db, nullptr);
    }
    std::string damagedSchema = FileBytes(valid);
    // Makes sure there are bytes past the header for the damage to reach.
    ASSERT_GT(damagedSchema.size(), 200u);
    // The first 100 bytes, the file header, are kept so the file still looks like SQLite's, while
    // the rest of the first page, up to 4096 bytes or the file's end, is overwritten.
    for (std::size_t i = 100; i < std::min<std::size_t>(damagedSchema.size(), 4096); ++i) {
        damagedSchema[i] = static_cast<char>(0xA5);
    }
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"not a database", std::string(5000, 'x')},
        {"a broken schema page", damagedSchema},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same path for each case. It and the moved-aside copy are removed at the end, so the
        // next case starts with neither.
        const std::string path = dir / "runs.sqlite";
        WriteFile(path, c.bytes);
        // Reading only says so.
        const CRunDatabase::Opened read = CRunDatabase::Open(path, CRunDatabase::Mode::Read);
        EXPECT_EQ(read.database, nullptr);
        EXPECT_NE(read.error.find("is damaged"), std::string::npos) << read.error;
        EXPECT_EQ(FileBytes(path), c.bytes);

        CRunDatabase::Opened opened = CRunDatabase::Open(path, CRunDatabase::Mode::Write);
        ASSERT_NE(opened.database, nullptr) << opened.error;
        // Writing moves the damaged file aside, starts a new database, and says so in exactly one
        // notice.
        ASSERT_EQ(opened.notices.size(), 1u);
        const std::string& notice = opened.notices[0];
        EXPECT_NE(notice.find("was damaged"), std::string::npos) << notice;
        const std::string marker = "moved aside to ";
        const std::size_t at = notice.find(marker);
        ASSERT_NE(at, std::string::npos) << notice;
        // The aside path lies between the marker and " and a new one". For a notice of "… moved
        // aside to P and a new one …", aside is P.
        const std::string aside =
            notice.substr(at + marker.size(), notice.find(" and a new one") - at - marker.size());
        EXPECT_EQ(FileBytes(aside), c.bytes) << aside;
        std::string error;
        // The new database takes a whole run, so it is usable at once.
        EXPECT_TRUE(
            opened.database->Complete(EndedRecord(RunOutcome::Success, system_clock::now()), error))
            << error;
        // Closed before the files are removed.
        opened.database.reset();
        std::filesystem::remove(aside);
        std::filesystem::remove(path);
    }
}

// Runs left running by a process of this machine that is gone are completed as interrupted at the
// next start; those of another machine's process are not this machine's to judge.
TEST(RunDatabase, RunsOfAGoneProcessAreCompletedAsInterrupted) {
    TempDir dir;
    const std::string path = dir / "runs.sqlite";
    {
        const std::unique_ptr<CRunDatabase> db = OpenForWriting(path);
        ASSERT_NE(db, nullptr);
    }
    const std::string host = platform::HostName();
    // A process id that no system hands out, and this process's own (a former holder's: this
    // process has written nothing yet).
    const auto running = [&](const std::string& id, const std::string& on, std::int64_t pid) {
        Sql(path,
            "INSERT INTO runs (run_id, station, place, node, package_path, package_program, "
            "package_sound, package_map, program_version, started_at, start_ms, day, "
            "outcome, host, pid) VALUES ('" +
                id +
                "', 'bench-1', '1-1', '/dev/hidraw0', "
                "'/p', 'P1', 'S1', 'M1', '1.0', '2026-12-13T10:00:00.000Z', 1797156000000, "
                "'2026-12-13', 'running', '" +
                on + "', " + std::to_string(pid) + ")");
    };
    // A process id that no system hands out, on this host, so its run counts as gone.
    running("gone", host, 999999999);
    // This process's own id. The run still counts as interrupted, since this process had not
    // opened the database yet and wrote no row.
    running("former-holder", host, platform::ProcessId());
    // A dead id on another host is left running, because this machine can't check another one's
    // processes.
    running("elsewhere", host + "-other", 999999999);

    CRunDatabase::Opened opened = CRunDatabase::Open(path, CRunDatabase::Mode::Write);
    ASSERT_NE(opened.database, nullptr) << opened.error;
    // Two interrupted: the gone one and the former holder's, not the other host's.
    EXPECT_EQ(opened.interrupted, 2);
    for (const auto& [id, outcome] :
         {std::pair{"gone", "interrupted"}, std::pair{"former-holder", "interrupted"},
          std::pair{"elsewhere", "running"}}) {
        // Read again for each id. Only the two interrupted runs are expected to carry
        // MSG_INTERRUPTED.
        std::vector<RunRow> rows = AllRuns(*opened.database);
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [&](const RunRow& r) { return r.record.runId == id; });
        ASSERT_NE(row, rows.end()) << id;
        EXPECT_EQ(row->outcome, outcome) << id;
        if (std::string(outcome) == "interrupted") {
            EXPECT_EQ(row->record.message, MSG_INTERRUPTED);
        }
    }
}

// The history's filters, alone and together, newest first; and the summary per day.
class RunHistory : public ::testing::Test {
  protected:
    void SetUp() override {
        m_db = OpenForWriting(m_dir / "runs.sqlite");
        ASSERT_NE(m_db, nullptr);
        // Noon, local time, on three days.
        std::tm noon{};
        noon.tm_year = 2026 - 1900;
        // Months count from 0, so 11 is December. tm_isdst -1 lets mktime decide whether daylight
        // time applies.
        noon.tm_mon = 11;
        noon.tm_mday = 10;
        noon.tm_hour = 12;
        noon.tm_isdst = -1;
        const auto day10 = system_clock::from_time_t(std::mktime(&noon));
        // For example, at(12, 3) is day10 plus 48 hours and 3 minutes. Runs at noon stay within
        // their local day, even if daylight time shifts one of the days by an hour.
        const auto at = [&](int day, int minute) {
            return day10 + hours(24 * (day - 10)) + std::chrono::minutes(minute);
        };
        // Day 10: a success and a failure. Day 11: a success and a declined run. Day 12: three
        // failures and a stopped run with no unit.
        Add("a", RunOutcome::Success, at(10, 0), "SN-1", "1-1");
        Add("b", RunOutcome::Failure, at(10, 5), "SN-2", "1-2");
        Add("c", RunOutcome::Success, at(11, 0), "SN-2", "1-2");
        Add("d", RunOutcome::Declined, at(11, 1), "SN-3", "1-1");
        // Only e gets its own message. f and g keep the fixture's, which the summary test counts
        // twice.
        Add("e", RunOutcome::Failure, at(12, 0), "SN-4", "1-1", "Reset device faile !");
        Add("f", RunOutcome::Failure, at(12, 1), "SN-5", "1-2");
        Add("g", RunOutcome::Failure, at(12, 2), "SN-6", "1-2");
        Add("h", RunOutcome::Stopped, at(12, 3), "", "1-1");
    }

    void Add(const std::string& id, RunOutcome outcome, system_clock::time_point start,
             const std::string& unit, const std::string& place, const std::string& message = {}) {
        RunRecord r = EndedRecord(outcome, start, unit, place);
        r.runId = id;
        if (!message.empty()) {
            r.message = message;
        }
        std::string error;
        ASSERT_TRUE(m_db->Complete(r, error)) << error;
    }

    // Joins the one-letter ids in the order returned, so "hgfedcba" means newest first.
    std::string Ids(const RunFilter& filter) {
        std::string ids;
        for (const RunRow& row : AllRuns(*m_db, filter)) {
            ids += row.record.runId;
        }
        return ids;
    }

    TempDir m_dir;
    std::unique_ptr<CRunDatabase> m_db;
};

TEST_F(RunHistory, FiltersTakeTheRunsTheyNameNewestFirst) {
    const struct {
        const char* name;
        RunFilter filter;
        const char* ids;
    } cases[] = {
        {"all", {}, "hgfedcba"},
        {"a unit", {.unit = "SN-2"}, "cb"},
        {"an unknown unit", {.unit = "SN-9"}, ""},
        {"a place", {.place = "1-1"}, "heda"},
        {"since a day", {.sinceDay = "2026-12-11"}, "hgfedc"},
        {"until a day, included", {.untilDay = "2026-12-11"}, "dcba"},
        {"one day", {.sinceDay = "2026-12-11", .untilDay = "2026-12-11"}, "dc"},
        {"an outcome", {.outcome = "failure"}, "gfeb"},
        {"a limit", {.limit = 3}, "hgf"},
        {"all together",
         {.place = "1-2", .sinceDay = "2026-12-11", .outcome = "failure", .limit = 1},
         "g"},
        {"another station", {.station = "bench-2"}, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Ids(c.filter), c.ids) << c.name;
    }
}

// The days come newest first. The stopped run h counts among day 12's four runs but not among its
// failures. Messages are grouped by text and ordered by count, so f's and g's shared message comes
// before e's.
TEST_F(RunHistory, TheSummaryCountsEachDayAndItsFailureMessagesMostFrequentFirst) {
    std::vector<DaySummary> days;
    std::string error;
    ASSERT_TRUE(m_db->Summary({}, days, error)) << error;
    ASSERT_EQ(days.size(), 3u);
    EXPECT_EQ(days[0].day, "2026-12-12");
    EXPECT_EQ(days[0].runs, 4);
    EXPECT_EQ(days[0].successes, 0);
    EXPECT_EQ(days[0].failures, 3);
    ASSERT_EQ(days[0].failureMessages.size(), 2u);
    EXPECT_EQ(days[0].failureMessages[0].first,
              "Erase map flash faile,please connect usb cable to device !");
    EXPECT_EQ(days[0].failureMessages[0].second, 2);
    EXPECT_EQ(days[0].failureMessages[1].first, "Reset device faile !");
    EXPECT_EQ(days[0].failureMessages[1].second, 1);
    EXPECT_EQ(days[1].day, "2026-12-11");
    EXPECT_EQ(days[1].runs, 2);
    EXPECT_EQ(days[1].successes, 1);
    EXPECT_EQ(days[1].failures, 0);  // a declined run neither passed nor failed
    EXPECT_EQ(days[2].day, "2026-12-10");
    EXPECT_EQ(days[2].successes, 1);
    EXPECT_EQ(days[2].failures, 1);

    // Filters and the limit (in days) hold for the summary too.
    days.clear();
    // The limit counts days, not runs. Place 1-1 on the two newest days gives e and h on day 12,
    // where only e's failure message counts, and d on day 11.
    ASSERT_TRUE(m_db->Summary(RunFilter{.place = "1-1", .limit = 2}, days, error)) << error;
    ASSERT_EQ(days.size(), 2u);
    EXPECT_EQ(days[0].runs, 2);
    EXPECT_EQ(days[0].failureMessages.size(), 1u);
    EXPECT_EQ(days[1].runs, 1);
}

}  // namespace
}  // namespace tarv
