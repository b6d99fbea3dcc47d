// SQLite as each system's build has it (Debian's library on Linux, Debian's source built in on
// Windows): the pinned version, WAL with a reader beside a writer (under Wine too, where WAL's
// index lives in a shared memory file), and a second writer that waits its busy timeout and no
// longer.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <sqlite3.h>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "base/path_text.h"
#include "support/temp_dir.h"

namespace tarv {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct CloseDatabase {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, CloseDatabase>;

// Runs statements that return no rows: SQLite's result code.
int Exec(sqlite3* db, const char* sql) {
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr);
}

// The first column of the first row of a query as text, or "error: ..." with SQLite's message.
std::string QueryText(sqlite3* db, const char* sql) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql, -1, &raw, nullptr) != SQLITE_OK) {
        return std::string("error: ") + sqlite3_errmsg(db);
    }
    std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)> statement(raw, sqlite3_finalize);
    if (sqlite3_step(raw) != SQLITE_ROW) {
        return std::string("error: ") + sqlite3_errmsg(db);
    }
    const unsigned char* text = sqlite3_column_text(raw, 0);
    return text ? reinterpret_cast<const char*>(text) : "";
}

class SqlitePlatform : public ::testing::Test {
  protected:
    // A connection of its own to the test's database file, in WAL mode.
    Database Open() {
        sqlite3* raw = nullptr;
        const int opened = sqlite3_open_v2(PathText(m_file).c_str(), &raw,
                                           SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
        Database db(raw);
        EXPECT_EQ(opened, SQLITE_OK) << (raw ? sqlite3_errmsg(raw) : "out of memory");
        // The answer is the mode the file now has: "delete" where WAL cannot work.
        EXPECT_EQ(QueryText(db.get(), "PRAGMA journal_mode=WAL"), "wal");
        return db;
    }

    // The test's table, made by the first connection.
    Database OpenWithTable() {
        Database db = Open();
        EXPECT_EQ(
            Exec(db.get(), "CREATE TABLE runs (id INTEGER PRIMARY KEY, result TEXT NOT NULL)"),
            SQLITE_OK)
            << sqlite3_errmsg(db.get());
        return db;
    }

    tarv::testing::TempDir m_dir;
    std::filesystem::path m_file = m_dir.path() / "runs.db";
};

TEST_F(SqlitePlatform, LibraryIsThePinnedVersion) {
    EXPECT_STREQ(sqlite3_libversion(), TARV_SQLITE_VERSION);
    // The header we compiled against is the library we run with.
    EXPECT_STREQ(sqlite3_libversion(), SQLITE_VERSION);
    EXPECT_EQ(sqlite3_libversion_number(), SQLITE_VERSION_NUMBER);
    EXPECT_NE(sqlite3_threadsafe(), 0);
}

#ifdef _WIN32
// The options cmake/SQLite.cmake compiles SQLite with reached it.
TEST_F(SqlitePlatform, WindowsBuildHasNoDoubleQuotedStringsNorExtensions) {
    Database db = OpenWithTable();
    EXPECT_EQ(QueryText(db.get(), "SELECT \"no such column\" FROM runs"),
              "error: no such column: no such column");
    EXPECT_EQ(QueryText(db.get(), "SELECT load_extension('x')"),
              "error: no such function: load_extension");
}
#endif

TEST_F(SqlitePlatform, WalReaderKeepsItsSnapshotWhileAWriterCommits) {
    Database writer = OpenWithTable();
    ASSERT_EQ(Exec(writer.get(), "INSERT INTO runs (result) VALUES ('success')"), SQLITE_OK);

    Database reader = Open();
    ASSERT_EQ(Exec(reader.get(), "BEGIN"), SQLITE_OK);
    ASSERT_EQ(QueryText(reader.get(), "SELECT count(*) FROM runs"), "1");

    // With a rollback journal the reader's lock would refuse this commit (SQLITE_BUSY at once:
    // the writer has no busy timeout); in WAL it goes to the log beside the reader's snapshot.
    EXPECT_EQ(Exec(writer.get(), "INSERT INTO runs (result) VALUES ('failed')"), SQLITE_OK)
        << sqlite3_errmsg(writer.get());
    EXPECT_EQ(QueryText(reader.get(), "SELECT count(*) FROM runs"), "1");
    ASSERT_EQ(Exec(reader.get(), "COMMIT"), SQLITE_OK);
    EXPECT_EQ(QueryText(reader.get(), "SELECT count(*) FROM runs"), "2");

    EXPECT_TRUE(std::filesystem::exists(m_dir.path() / "runs.db-wal"));
    EXPECT_TRUE(std::filesystem::exists(m_dir.path() / "runs.db-shm"));
}

TEST_F(SqlitePlatform, WalReaderReadsWholeCommitsWhileAWriterWritesOnAnotherThread) {
    constexpr int kRows = 200;
    Database writer = OpenWithTable();
    // WAL syncs at checkpoints only: two hundred commits without two hundred flushes to disk.
    ASSERT_EQ(Exec(writer.get(), "PRAGMA synchronous=NORMAL"), SQLITE_OK);
    Database reader = Open();
    sqlite3_busy_timeout(reader.get(), 5000);

    std::atomic<bool> reading{false};
    std::atomic<bool> written{false};
    auto writes = std::async(std::launch::async, [&] {
        while (!reading)
            std::this_thread::yield();
        std::string failure;
        for (int i = 0; i < kRows && failure.empty(); ++i) {
            if (Exec(writer.get(), "INSERT INTO runs (result) VALUES ('success')") != SQLITE_OK) {
                failure = sqlite3_errmsg(writer.get());
            }
        }
        written = true;
        return failure;
    });

    // Each read sees whole commits: as many rows as the highest id, never fewer than before.
    constexpr const char* kRead =
        "SELECT CASE WHEN count(*) = coalesce(max(id), 0) THEN count(*) ELSE -1 END FROM runs";
    int reads = 0;
    std::string last = "0";
    std::string broken;
    do {
        const std::string seen = QueryText(reader.get(), kRead);
        reading = true;
        ++reads;
        if (seen.rfind("error", 0) == 0 || seen == "-1" || std::stoi(seen) < std::stoi(last)) {
            broken = "read " + seen + " after " + last + " rows";
            break;
        }
        last = seen;
    } while (!written);

    EXPECT_EQ(writes.get(), "");
    EXPECT_EQ(broken, "");
    EXPECT_GT(reads, 1);
    EXPECT_EQ(QueryText(reader.get(), "SELECT count(*) FROM runs"), std::to_string(kRows));
}

// The second writer's BEGIN IMMEDIATE while the first holds the write lock, on a thread of its
// own: its result code and how long it took. If it has not returned within a minute the first
// lets go, so that the test ends and says so instead of hanging.
struct Attempt {
    int result;
    Clock::duration took;
};
Attempt SecondWriterBegins(sqlite3* first, sqlite3* second,
                           std::optional<Clock::duration> first_commits_after = std::nullopt) {
    auto attempt = std::async(std::launch::async, [second] {
        const auto start = Clock::now();
        const int result = Exec(second, "BEGIN IMMEDIATE");
        return Attempt{result, Clock::now() - start};
    });
    if (first_commits_after) {
        std::this_thread::sleep_for(*first_commits_after);
        EXPECT_EQ(Exec(first, "COMMIT"), SQLITE_OK);
    }
    if (attempt.wait_for(60s) != std::future_status::ready) {
        ADD_FAILURE() << "the second writer was still waiting after a minute";
        Exec(first, "ROLLBACK");
    }
    return attempt.get();
}

TEST_F(SqlitePlatform, BusySecondWriterGetsBusyWhenItsTimeoutEnds) {
    Database first = OpenWithTable();
    Database second = Open();
    sqlite3_busy_timeout(second.get(), 300);
    ASSERT_EQ(Exec(first.get(), "BEGIN IMMEDIATE"), SQLITE_OK);

    const Attempt attempt = SecondWriterBegins(first.get(), second.get());
    EXPECT_EQ(attempt.result, SQLITE_BUSY) << sqlite3_errmsg(second.get());
    // It waited (not refused at once), and gave up near its timeout rather than much later.
    EXPECT_GE(attempt.took, 150ms);
    EXPECT_LT(attempt.took, 5s);
}

TEST_F(SqlitePlatform, BusySecondWriterGoesOnWhenTheFirstCommitsWithinItsTimeout) {
    Database first = OpenWithTable();
    Database second = Open();
    sqlite3_busy_timeout(second.get(), 20000);
    ASSERT_EQ(Exec(first.get(), "BEGIN IMMEDIATE"), SQLITE_OK);
    ASSERT_EQ(Exec(first.get(), "INSERT INTO runs (result) VALUES ('success')"), SQLITE_OK);

    const Attempt attempt = SecondWriterBegins(first.get(), second.get(), 300ms);
    ASSERT_EQ(attempt.result, SQLITE_OK) << sqlite3_errmsg(second.get());
    EXPECT_GE(attempt.took, 250ms);
    EXPECT_EQ(Exec(second.get(), "INSERT INTO runs (result) VALUES ('failed'); COMMIT"), SQLITE_OK)
        << sqlite3_errmsg(second.get());
    EXPECT_EQ(QueryText(first.get(), "SELECT group_concat(result, ' ') FROM runs"),
              "success failed");
}

}  // namespace
}  // namespace tarv
