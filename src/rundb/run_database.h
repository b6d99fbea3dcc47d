// The station's run database: one SQLite file with a row per run, written as the run starts and
// completed as it ends.
//
// Read this header first. `CRunDatabase` is one connection, used by one thread at a time: the
// recorder's thread at a station (the device's path never waits for it), or a command that reads
// the history. Several processes may share a file: SQLite's write-ahead log lets readers go on
// while a writer writes, and a writer that finds another one busy waits at most a few seconds.
//
// Opening checks the file before it changes anything in it: one written by a newer version of the
// program is refused and left as it is; one that is not a database, or whose structure is
// damaged, is moved aside (never overwritten) and a new one started. An older schema is migrated
// step by step, each step in a transaction of its own. Then the runs that a process on this
// machine left running when it was cut off (a crash, a power cut, kill -9) are completed as
// interrupted.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "rundb/run_record.h"

struct sqlite3;

namespace tarv {

// The schema this program writes. 1: the runs; 2: the time each step took.
inline constexpr int RUN_DB_SCHEMA = 2;

// How long a write waits for another writer of the same file before it gives up. Writers hold the
// file for a transaction's few milliseconds, a disk that is slow to sync for longer; only the
// recorder's thread ever waits this long, never a run.
inline constexpr std::chrono::milliseconds RUN_DB_BUSY_WAIT{10000};

// The message of a run that its program never completed.
inline constexpr const char* MSG_INTERRUPTED = "The program ended during this run.";

// A run as the database holds it.
struct RunRow {
    RunRecord record;
    std::string outcome;  // "running", the outcome's name, or "interrupted"
};

// Which runs a query takes; every field left empty takes all.
struct RunFilter {
    std::string unit{};
    std::string place{};
    std::string station{};
    std::string sinceDay{};  // local days "YYYY-MM-DD", both included
    std::string untilDay{};
    std::string outcome{};  // success, failure, declined, stopped, interrupted or running
    std::optional<std::int64_t> limit{};
};

// One local day's runs.
struct DaySummary {
    std::string day;
    std::int64_t runs = 0;
    std::int64_t successes = 0;
    std::int64_t failures = 0;  // failed and interrupted runs
    // The failing steps' messages, most frequent first (the text, then the count).
    std::vector<std::pair<std::string, std::int64_t>> failureMessages;
};

// A record to write: as the run starts, or as it ended.
struct RecordWrite {
    RunRecord record;
    bool ended = false;
};

// Today's counts of a station, for its counters.
struct DayCounts {
    std::string day;
    std::int64_t successes = 0;
    std::int64_t failures = 0;
};

class CRunDatabase {
  public:
    enum class Mode { Write, Read };

    struct Opened {
        std::unique_ptr<CRunDatabase> database;  // null when it could not be opened
        std::string error;                       // why not; empty when opened
        // What the operator should be told although it opened: a damaged file moved aside.
        std::vector<std::string> notices;
        int interrupted = 0;  // runs completed as interrupted
    };

    // Opens `path`. For writing it is created (with its folder) when missing, checked, migrated
    // and recovered as the header says. For reading it must exist and is never changed; a schema
    // this program does not know yet is refused in both modes.
    static Opened Open(const std::string& path, Mode mode);
    // Tests: creates `path` with the schema of version `version` only.
    static Opened CreateAtVersion(const std::string& path, int version);

    ~CRunDatabase();
    CRunDatabase(const CRunDatabase&) = delete;
    CRunDatabase& operator=(const CRunDatabase&) = delete;

    // The run's row as it starts (outcome "running"). False, with the reason, when it was not
    // written.
    bool Insert(const RunRecord& record, std::string& error);
    // Completes the run's row as it ended (inserting it whole when its start never went in).
    bool Complete(const RunRecord& record, std::string& error);

    // Several in one transaction (one wait for the disk): all of them, or none.
    bool WriteAll(std::span<const RecordWrite> writes, std::string& error);

    // Newest first.
    bool Runs(const RunFilter& filter, std::vector<RunRow>& rows, std::string& error);
    // Per local day, newest first; `filter.limit` counts days.
    bool Summary(const RunFilter& filter, std::vector<DaySummary>& days, std::string& error);
    bool Today(const std::string& station, DayCounts& counts, std::string& error);

    int SchemaVersion() const { return m_nVersion; }
    const std::string& Path() const { return m_path; }

  private:
    CRunDatabase(std::string path, sqlite3* db) : m_path(std::move(path)), m_db(db) {}

    std::string m_path;
    sqlite3* m_db;
    int m_nVersion = 0;
};

// Where the run database lives unless told otherwise: tarv-updater/runs.sqlite in the user's
// data folder. Empty when the system has no such folder.
std::string DefaultRunDatabasePath();

}  // namespace tarv
