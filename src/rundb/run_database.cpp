/*
 * Keeps the stations' run records in one SQLite file. Open first probes an existing file
 * read-only. It refuses a newer schema and, when writing, moves a damaged file aside. It then
 * migrates one step at a time to RUN_DB_SCHEMA and marks as interrupted any runs left 'running' by
 * dead processes of this host. WriteRow writes each run's row twice: Insert writes it as 'running'
 * at the start, and Complete overwrites the end's fields later. WriteAll batches such writes in
 * one transaction. Runs, Summary and Today read rows back through filters built by Where.
 */
#include "rundb/run_database.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <span>
#include <sqlite3.h>
#include <string_view>
#include <system_error>

#include "base/path_text.h"
#include "platform/process.h"

namespace tarv {
namespace {

// Each entry takes the schema from the version before it to its own number (the index + 1).
// Never edit one that has shipped: add a step.
constexpr std::string_view MIGRATIONS[] = {
    // 1: the runs.
    R"(CREATE TABLE runs (
           run_id TEXT PRIMARY KEY NOT NULL,
           station TEXT NOT NULL,
           place TEXT NOT NULL,
           node TEXT NOT NULL,
           unit TEXT,
           unit_source TEXT,
           device_program TEXT, device_sound TEXT, device_map TEXT,
           package_path TEXT NOT NULL,
           package_sha256 TEXT,
           package_program TEXT NOT NULL, package_sound TEXT NOT NULL, package_map TEXT NOT NULL,
           program_version TEXT NOT NULL,
           started_at TEXT NOT NULL,
           start_ms INTEGER NOT NULL,
           day TEXT NOT NULL,
           ended_at TEXT,
           duration_ms INTEGER,
           outcome TEXT NOT NULL,
           message TEXT,
           host TEXT NOT NULL,
           pid INTEGER NOT NULL
       );
       CREATE INDEX runs_by_start ON runs (start_ms);
       CREATE INDEX runs_by_unit ON runs (unit, start_ms);
       CREATE INDEX runs_by_place ON runs (place, start_ms);
       CREATE INDEX runs_by_station_day ON runs (station, day, outcome);
       CREATE INDEX runs_by_day ON runs (day, outcome);
       CREATE INDEX runs_running ON runs (host, pid) WHERE outcome = 'running';)",
    // 2: the time each step took, in milliseconds; null for a step not reached.
    R"(ALTER TABLE runs ADD COLUMN query_ms INTEGER;
       ALTER TABLE runs ADD COLUMN reset_ms INTEGER;
       ALTER TABLE runs ADD COLUMN checks_ms INTEGER;
       ALTER TABLE runs ADD COLUMN map_ms INTEGER;
       ALTER TABLE runs ADD COLUMN sound_ms INTEGER;
       ALTER TABLE runs ADD COLUMN records_ms INTEGER;
       ALTER TABLE runs ADD COLUMN finish_ms INTEGER;)",
};
// The number of migration steps must equal the schema version this program writes. Adding a step
// without raising RUN_DB_SCHEMA, or the reverse, fails to compile.
static_assert(std::size(MIGRATIONS) == RUN_DB_SCHEMA);

// The columns every version has, then the step times (from version 2).
constexpr std::string_view ROW_COLUMNS =
    "run_id, station, place, node, unit, unit_source, device_program, device_sound, device_map, "
    "package_path, package_sha256, package_program, package_sound, package_map, program_version, "
    "start_ms, duration_ms, outcome, message";
// Version-1 files lack these columns. Runs selects NO_STEP_COLUMNS in their place, so every result
// has the same 26 columns (19 + 7) at the same indexes.
constexpr std::string_view STEP_COLUMNS =
    "query_ms, reset_ms, checks_ms, map_ms, sound_ms, records_ms, finish_ms";
constexpr std::string_view NO_STEP_COLUMNS = "NULL, NULL, NULL, NULL, NULL, NULL, NULL";

std::string ErrorOf(sqlite3* db) {
    // sqlite3_open_v2 leaves the handle null when it could not allocate one, so there is no handle
    // to ask for a message.
    return db != nullptr ? sqlite3_errmsg(db) : "out of memory";
}

// A prepared statement, finalized when it goes.
class Statement {
  public:
    // The prepare result is kept so that callers test Ok before stepping. On failure m_stmt is
    // null, and finalizing a null statement is a no-op in SQLite.
    Statement(sqlite3* db, std::string_view sql) {
        m_nResult =
            sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &m_stmt, nullptr);
    }
    ~Statement() { sqlite3_finalize(m_stmt); }
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool Ok() const { return m_nResult == SQLITE_OK; }
    int Result() const { return m_nResult; }

    void Bind(int index, std::string_view text) {
        // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary such as IsoUtc's result may
        // be bound and destroyed before Step.
        sqlite3_bind_text(m_stmt, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
    }
    // Empty text is stored as NULL: an unknown, not a value.
    void BindOrNull(int index, std::string_view text) {
        if (text.empty()) {
            sqlite3_bind_null(m_stmt, index);
        } else {
            Bind(index, text);
        }
    }
    void Bind(int index, std::int64_t value) { sqlite3_bind_int64(m_stmt, index, value); }
    void BindNull(int index) { sqlite3_bind_null(m_stmt, index); }

    // SQLITE_ROW, SQLITE_DONE or an error.
    int Step() { return m_nResult = sqlite3_step(m_stmt); }

    std::string Text(int column) const {
        const auto* text = sqlite3_column_text(m_stmt, column);
        // A NULL column gives a null pointer, returned here as empty text. This matches
        // BindOrNull, which stores empty text as NULL; use IsNull to tell the two apart.
        return text != nullptr ? reinterpret_cast<const char*>(text) : std::string();
    }
    std::int64_t Int(int column) const { return sqlite3_column_int64(m_stmt, column); }
    bool IsNull(int column) const { return sqlite3_column_type(m_stmt, column) == SQLITE_NULL; }

  private:
    sqlite3_stmt* m_stmt = nullptr;
    // Holds the prepare result until the first Step, then each step's code.
    int m_nResult;
};

bool Exec(sqlite3* db, std::string_view sql, std::string& error) {
    char* message = nullptr;
    if (sqlite3_exec(db, std::string(sql).c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        // The message sqlite3_exec allocated is preferred, else the handle's last error.
        // sqlite3_free of null is a no-op.
        error = message != nullptr ? message : ErrorOf(db);
        sqlite3_free(message);
        return false;
    }
    return true;
}

// A read that fails like this means the file is not a database, or its structure is broken.
bool IsDamage(int code) {
    // An extended result code keeps its primary code in the low byte, so any extended form of
    // NOTADB or CORRUPT still matches after the mask.
    const int primary = code & 0xFF;
    return primary == SQLITE_NOTADB || primary == SQLITE_CORRUPT;
}

std::filesystem::path FsPath(const std::string& path) {
    return PathFromText(path);
}

// What ProbeFile learned. `version` is meaningful only when `code` is SQLITE_OK.
struct Probe {
    int code = SQLITE_OK;  // of the read that failed; SQLITE_OK when it read
    std::string error;
    int version = 0;
};

// Reads the schema version, and the schema itself, without changing anything in the file.
Probe ProbeFile(const std::string& path) {
    Probe probe;
    sqlite3* db = nullptr;
    // Read-only, so probing never creates the file or writes a journal. SQLite reads the file
    // lazily, so a file that is not a database shows up at the first statement, not at the open.
    probe.code = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (probe.code == SQLITE_OK) {
        sqlite3_busy_timeout(db, static_cast<int>(RUN_DB_BUSY_WAIT.count()));
        Statement version(db, "PRAGMA user_version");
        probe.code = version.Ok() ? version.Step() : version.Result();
        if (probe.code == SQLITE_ROW) {
            probe.version = static_cast<int>(version.Int(0));
            // user_version comes from the header alone. Counting sqlite_schema makes SQLite read
            // the schema, where broken structure shows as an error.
            Statement schema(db, "SELECT count(*) FROM sqlite_schema");
            probe.code = schema.Ok() ? schema.Step() : schema.Result();
            // SQLITE_ROW is this probe's success. It becomes SQLITE_OK because callers test only
            // for that.
            probe.code = probe.code == SQLITE_ROW ? SQLITE_OK : probe.code;
        }
    }
    if (probe.code != SQLITE_OK) {
        // Taken before the close below releases the handle. A null handle gives the out-of-memory
        // text.
        probe.error = ErrorOf(db);
    }
    // Closed even after a failed open, since SQLite may return a handle then too. Closing null is
    // a no-op.
    sqlite3_close_v2(db);
    return probe;
}

std::string NewerSchemaText(const std::string& path, int version) {
    return "the run database " + path +
           " was written by a newer version of this program (its "
           "schema is " +
           std::to_string(version) + ", this program knows up to " + std::to_string(RUN_DB_SCHEMA) +
           "); it was left as it is";
}

// Renames the damaged file (and its write-ahead log and shared memory, which belong to it) to a
// name of its own beside it. The new name, or empty with `error`.
std::string MoveAside(const std::string& path, std::string& error) {
    const std::string stamp = IsoUtc(std::chrono::system_clock::now());
    std::string tag;
    for (const char c : stamp) {
        // Only '-', ':' and '.' are dropped from the stamp, which keeps ':' (not allowed in
        // Windows file names) out of the new name.
        if (c != '-' && c != ':' && c != '.') {
            tag += c;
        }
    }
    std::string aside = path + ".damaged-" + tag;
    std::error_code ec;
    // If a name from the same stamp is taken, -2, -3 and so on are appended until one is free. An
    // error from exists counts as free and ends the search.
    for (int n = 2; std::filesystem::exists(FsPath(aside), ec); ++n) {
        aside = path + ".damaged-" + tag + "-" + std::to_string(n);
    }
    // Only the main file's rename decides success. The companions follow it, and their failures
    // are ignored.
    std::filesystem::rename(FsPath(path), FsPath(aside), ec);
    if (ec) {
        error = ec.message();
        return {};
    }
    // The write-ahead log and shared memory belong to the damaged file, so they take its new name
    // plus their own suffix.
    for (const char* companion : {"-wal", "-shm"}) {
        std::error_code ignored;
        if (std::filesystem::exists(FsPath(path + companion), ignored)) {
            std::filesystem::rename(FsPath(path + companion), FsPath(aside + companion), ignored);
        }
    }
    return aside;
}

std::string OutcomeText(RunOutcome outcome) {
    // Running is stored as 'running', the value the partial index runs_running and Open's recovery
    // query match.
    return outcome == RunOutcome::Running ? "running" : OutcomeName(outcome);
}

}  // namespace

CRunDatabase::~CRunDatabase() {
    // close_v2 defers the actual close until any statements still open are finalized.
    sqlite3_close_v2(m_db);
}

CRunDatabase::Opened CRunDatabase::Open(const std::string& path, Mode mode) {
    Opened opened;
    std::error_code ec;
    // An error from exists counts as no file.
    const bool exists = std::filesystem::exists(FsPath(path), ec);
    // A reader never creates a file.
    if (mode == Mode::Read && !exists) {
        opened.error = "there is no run database at " + path;
        return opened;
    }
    if (exists) {
        const Probe probe = ProbeFile(path);
        // Checked first, so a newer program's file is never moved aside or written, even when it
        // also reads as damaged.
        if (probe.code == SQLITE_OK && probe.version > RUN_DB_SCHEMA) {
            opened.error = NewerSchemaText(path, probe.version);
            return opened;
        }
        // Only NOTADB and CORRUPT move the file aside, and only for a writer. Any other read
        // failure, such as a busy file, is an error, and the file is left as it is.
        if (IsDamage(probe.code)) {
            if (mode == Mode::Read) {
                opened.error = "the run database " + path + " is damaged: " + probe.error;
                return opened;
            }
            std::string why;
            const std::string aside = MoveAside(path, why);
            if (aside.empty()) {
                opened.error = "the run database " + path + " is damaged (" + probe.error +
                               ") and could not be moved aside: " + why;
                return opened;
            }
            // The notice travels with the opened database. fail() below drops it if a later step
            // fails, even though the move has already happened.
            opened.notices.push_back("The run database " + path + " was damaged (" + probe.error +
                                     "); it was moved aside to " + aside +
                                     " and a new one started.");
        } else if (probe.code != SQLITE_OK) {
            opened.error = "cannot read the run database " + path + ": " + probe.error;
            return opened;
        }
    } else {
        // A first run creates the folder. An error here is left for the open below to report.
        std::filesystem::create_directories(FsPath(path).parent_path(), ec);
    }

    sqlite3* db = nullptr;
    const int flags =
        mode == Mode::Read ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    // NOMUTEX drops SQLite's per-connection lock, so the connection must not be used from two
    // threads at once.
    if (sqlite3_open_v2(path.c_str(), &db, flags | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        opened.error = "cannot open the run database " + path + ": " + ErrorOf(db);
        sqlite3_close_v2(db);
        return opened;
    }
    // Owned from here on, so each return below closes the handle through the destructor.
    std::unique_ptr<CRunDatabase> database(new CRunDatabase(path, db));
    sqlite3_busy_timeout(db, static_cast<int>(RUN_DB_BUSY_WAIT.count()));
    // A double-quoted word is a name, never a string, on every system's build alike.
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DML, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DQS_DDL, 0, nullptr);
    // Every failure once the handle exists goes through here. Notices are dropped so that a failed
    // open returns only its error.
    const auto fail = [&](const std::string& what, const std::string& why) {
        opened.error = what + " the run database " + path + ": " + why;
        opened.notices.clear();
        return std::move(opened);
    };

    std::string why;
    if (mode == Mode::Write) {
        // The write-ahead log lets readers go on while a station writes; FULL makes each run's row
        // survive a power cut once its write returned.
        if (!Exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL", why)) {
            return fail("cannot write", why);
        }
        // Each pass takes the write lock with BEGIN IMMEDIATE, reads the version under that lock
        // and applies at most one migration. Two stations opening the same file therefore migrate
        // it only once between them.
        for (;;) {
            if (!Exec(db, "BEGIN IMMEDIATE", why)) {
                return fail("cannot write", why);
            }
            Statement version(db, "PRAGMA user_version");
            if (version.Step() != SQLITE_ROW) {
                Exec(db, "ROLLBACK", why);
                return fail("cannot read", ErrorOf(db));
            }
            // For a version-1 file, the first pass finds 1, applies MIGRATIONS[1] and stamps 2.
            // The second pass finds 2 (RUN_DB_SCHEMA, by the static_assert) and commits.
            const int current = static_cast<int>(version.Int(0));
            if (current > RUN_DB_SCHEMA) {  // another process, newer, came first
                Exec(db, "ROLLBACK", why);
                opened.error = NewerSchemaText(path, current);
                return opened;
            }
            if (current == RUN_DB_SCHEMA) {
                // This commit ends the read-only transaction and releases the lock. The loop
                // leaves only here, at the current version.
                Exec(db, "COMMIT", why);
                break;
            }
            // One step a transaction: a cut during a migration leaves a whole version.
            if (!Exec(db, MIGRATIONS[current], why) ||
                !Exec(db, "PRAGMA user_version=" + std::to_string(current + 1), why) ||
                !Exec(db, "COMMIT", why)) {
                // The first failure's text stays in `why`. The rollback's own message goes to a
                // scratch string so that it cannot replace it.
                std::string ignored;
                Exec(db, "ROLLBACK", ignored);
                return fail("cannot migrate", why);
            }
        }
        // After the loop the file is at this program's schema, whatever it was before.
        database->m_nVersion = RUN_DB_SCHEMA;

        // Runs that a process of this machine left running and that no process runs any more.
        const std::string host = platform::HostName();
        std::vector<std::int64_t> gone;
        {
            Statement writers(db,
                              "SELECT DISTINCT pid FROM runs WHERE outcome = 'running' AND "
                              "host = ?1");
            writers.Bind(1, host);
            // The distinct pids are gathered first and the SELECT is finalized at the block's end,
            // before any row it read is updated.
            while (writers.Step() == SQLITE_ROW) {
                const std::int64_t pid = writers.Int(0);
                // This process has written nothing yet: its id on a row is a former holder's.
                if (pid == platform::ProcessId() || !platform::ProcessRuns(pid)) {
                    gone.push_back(pid);
                }
            }
        }
        for (const std::int64_t pid : gone) {
            Statement complete(db,
                               "UPDATE runs SET outcome = 'interrupted', message = ?1 "
                               "WHERE outcome = 'running' AND host = ?2 AND pid = ?3");
            complete.Bind(1, std::string_view(MSG_INTERRUPTED));
            complete.Bind(2, host);
            complete.Bind(3, pid);
            if (complete.Step() != SQLITE_DONE) {
                return fail("cannot write", ErrorOf(db));
            }
            // sqlite3_changes counts the rows this UPDATE changed, so `interrupted` totals the
            // recovered runs across all pids.
            opened.interrupted += sqlite3_changes(db);
        }
    } else {
        // A reader takes the version as it finds it and never migrates. A version-1 file is read
        // with NULL step columns (see Runs).
        Statement version(db, "PRAGMA user_version");
        if (version.Step() != SQLITE_ROW) {
            return fail("cannot read", ErrorOf(db));
        }
        database->m_nVersion = static_cast<int>(version.Int(0));
        if (database->m_nVersion > RUN_DB_SCHEMA) {
            opened.error = NewerSchemaText(path, database->m_nVersion);
            return opened;
        }
        // SQLite reports version 0 for a file no migration has touched, such as an empty or
        // unrelated database.
        if (database->m_nVersion == 0) {
            opened.error = path + " holds no runs: it is not a run database";
            return opened;
        }
    }
    opened.database = std::move(database);
    return opened;
}

// Builds a file at a chosen schema without Open's probing or transactions. It applies the first
// `version` migrations (capped at RUN_DB_SCHEMA) and then stamps `version`, so the stamp may
// exceed the tables actually present.
CRunDatabase::Opened CRunDatabase::CreateAtVersion(const std::string& path, int version) {
    Opened opened;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        opened.error = ErrorOf(db);
        sqlite3_close_v2(db);
        return opened;
    }
    std::unique_ptr<CRunDatabase> database(new CRunDatabase(path, db));
    for (int v = 0; v < version && v < RUN_DB_SCHEMA; ++v) {
        if (!Exec(db, MIGRATIONS[v], opened.error)) {
            return opened;
        }
    }
    if (!Exec(db, "PRAGMA user_version=" + std::to_string(version), opened.error)) {
        return opened;
    }
    database->m_nVersion = version;
    opened.database = std::move(database);
    return opened;
}

namespace {

// Numbered placeholders ?1 to ?31 follow the column list. WriteRow appends the ON CONFLICT clause.
constexpr std::string_view UPSERT =
    "INSERT INTO runs (run_id, station, place, node, unit, unit_source, device_program, "
    "device_sound, device_map, package_path, package_sha256, package_program, package_sound, "
    "package_map, program_version, started_at, start_ms, day, ended_at, duration_ms, outcome, "
    "message, host, pid, query_ms, reset_ms, checks_ms, map_ms, sound_ms, records_ms, finish_ms) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, "
    "?20, ?21, ?22, ?23, ?24, ?25, ?26, ?27, ?28, ?29, ?30, ?31) ";

bool WriteRow(sqlite3* db, const RunRecord& record, bool complete, std::string& error) {
    std::string sql(UPSERT);
    // Complete updates only the fields a run's end can change. Start time, station, place,
    // package, host and pid keep the inserted values. Insert's DO NOTHING makes a repeated start
    // harmless and never sets a completed row back to running.
    if (complete) {
        sql +=
            "ON CONFLICT (run_id) DO UPDATE SET device_program = excluded.device_program, "
            "device_sound = excluded.device_sound, device_map = excluded.device_map, "
            "unit = excluded.unit, unit_source = excluded.unit_source, "
            "ended_at = excluded.ended_at, duration_ms = excluded.duration_ms, "
            "outcome = excluded.outcome, message = excluded.message, "
            "query_ms = excluded.query_ms, reset_ms = excluded.reset_ms, "
            "checks_ms = excluded.checks_ms, map_ms = excluded.map_ms, "
            "sound_ms = excluded.sound_ms, records_ms = excluded.records_ms, "
            "finish_ms = excluded.finish_ms";
    } else {
        sql += "ON CONFLICT (run_id) DO NOTHING";
    }
    Statement insert(db, sql);
    if (!insert.Ok()) {
        error = ErrorOf(db);
        return false;
    }
    insert.Bind(1, record.runId);
    insert.Bind(2, record.station);
    insert.Bind(3, record.place);
    insert.Bind(4, record.devicePath);
    insert.BindOrNull(5, record.unit);
    insert.BindOrNull(6, UnitSourceName(record.unitSource));
    // The device versions are written as all three or all NULL, which is why Runs tests column 6
    // alone.
    for (int i = 0; i < 3; ++i) {
        if (record.deviceVersions) {
            insert.Bind(7 + i, (*record.deviceVersions)[static_cast<std::size_t>(i)]);
        } else {
            insert.BindNull(7 + i);
        }
    }
    insert.Bind(10, record.packagePath);
    insert.BindOrNull(11, record.packageSha256);
    for (int i = 0; i < 3; ++i) {
        insert.Bind(12 + i, record.packageVersions[static_cast<std::size_t>(i)]);
    }
    insert.Bind(15, record.programVersion);
    insert.Bind(16, IsoUtc(record.start));
    // start_ms is the start in milliseconds since the system clock's epoch. Ordering and Runs'
    // rebuilt time_point rely on it.
    insert.Bind(17, static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  record.start.time_since_epoch())
                                                  .count()));
    // day is the local day of the start, the key Today and Summary filter and group by. A run past
    // midnight stays on the day it started.
    insert.Bind(18, LocalDay(record.start));
    // An Insert, or a Complete whose outcome is still Running, writes a running row with no end,
    // duration, message or step times.
    const bool ended = complete && record.outcome != RunOutcome::Running;
    if (ended) {
        insert.Bind(19, IsoUtc(record.start + std::chrono::milliseconds(record.durationMs)));
        insert.Bind(20, static_cast<std::int64_t>(record.durationMs));
    } else {
        insert.BindNull(19);
        insert.BindNull(20);
    }
    insert.Bind(21, ended ? OutcomeText(record.outcome) : std::string("running"));
    insert.BindOrNull(22, ended ? record.message : std::string());
    // host and pid identify this process. Open's recovery compares them to find runs whose writer
    // has gone. Complete leaves them as inserted.
    insert.Bind(23, platform::HostName());
    insert.Bind(24, platform::ProcessId());
    for (std::size_t i = 0; i < RECORD_STEP_COUNT; ++i) {
        const int index = 25 + static_cast<int>(i);
        // A negative step time marks a step not reached and is stored as NULL. Runs turns NULL
        // back into -1.
        if (ended && record.stepMs[i] >= 0) {
            insert.Bind(index, record.stepMs[i]);
        } else {
            insert.BindNull(index);
        }
    }
    if (insert.Step() != SQLITE_DONE) {
        error = ErrorOf(db);
        return false;
    }
    return true;
}

// The WHERE clause of a filter, with its values in order.
std::string Where(const RunFilter& filter, std::vector<std::string>& values) {
    // Only non-empty fields become terms, numbered in push order so that ?N matches values[N-1].
    // For example, unit and sinceDay alone give " WHERE unit = ?1 AND day >= ?2". No fields give
    // an empty clause.
    std::vector<std::string> terms;
    const auto add = [&](const std::string& value, const char* term) {
        if (!value.empty()) {
            values.push_back(value);
            terms.push_back(std::string(term) + " ?" + std::to_string(values.size()));
        }
    };
    add(filter.unit, "unit =");
    add(filter.place, "place =");
    add(filter.station, "station =");
    add(filter.sinceDay, "day >=");
    add(filter.untilDay, "day <=");
    add(filter.outcome, "outcome =");
    std::string where;
    for (const std::string& term : terms) {
        where += (where.empty() ? " WHERE " : " AND ") + term;
    }
    return where;
}

}  // namespace

// Writes the row as running. A row that already has this run_id is left untouched.
bool CRunDatabase::Insert(const RunRecord& record, std::string& error) {
    return WriteRow(m_db, record, false, error);
}

// Inserts the whole row, or updates the end's fields of the row Insert wrote.
bool CRunDatabase::Complete(const RunRecord& record, std::string& error) {
    return WriteRow(m_db, record, true, error);
}

bool CRunDatabase::WriteAll(std::span<const RecordWrite> writes, std::string& error) {
    // All rows or none: a failed write rolls back every row written before it in the batch.
    if (!Exec(m_db, "BEGIN IMMEDIATE", error)) {
        return false;
    }
    for (const RecordWrite& write : writes) {
        if (!WriteRow(m_db, write.record, write.ended, error)) {
            std::string ignored;
            Exec(m_db, "ROLLBACK", ignored);
            return false;
        }
    }
    // A failed COMMIT can leave the transaction open, so it is rolled back as well.
    if (!Exec(m_db, "COMMIT", error)) {
        std::string ignored;
        Exec(m_db, "ROLLBACK", ignored);
        return false;
    }
    return true;
}

bool CRunDatabase::Runs(const RunFilter& filter, std::vector<RunRow>& rows, std::string& error) {
    std::vector<std::string> values;
    std::string sql = "SELECT " + std::string(ROW_COLUMNS) + ", " +
                      std::string(m_nVersion >= 2 ? STEP_COLUMNS : NO_STEP_COLUMNS) + " FROM runs" +
                      Where(filter, values) + " ORDER BY start_ms DESC, rowid DESC";
    if (filter.limit) {
        // The limit is a number, appended as text rather than bound.
        sql += " LIMIT " + std::to_string(*filter.limit);
    }
    Statement query(m_db, sql);
    if (!query.Ok()) {
        error = ErrorOf(m_db);
        return false;
    }
    for (std::size_t i = 0; i < values.size(); ++i) {
        query.Bind(static_cast<int>(i + 1), values[i]);
    }
    int step;
    while ((step = query.Step()) == SQLITE_ROW) {
        RunRow row;
        RunRecord& r = row.record;
        r.runId = query.Text(0);
        r.station = query.Text(1);
        r.place = query.Text(2);
        r.devicePath = query.Text(3);
        r.unit = query.Text(4);
        const std::string source = query.Text(5);
        // Any other text, NULL included, reads as UnitSource::None.
        r.unitSource = source == "serial"     ? UnitSource::Serial
                       : source == "operator" ? UnitSource::Operator
                                              : UnitSource::None;
        // A NULL device_program means the device's versions were never read. All three were
        // written together.
        if (!query.IsNull(6)) {
            r.deviceVersions =
                std::array<std::string, 3>{query.Text(6), query.Text(7), query.Text(8)};
        }
        r.packagePath = query.Text(9);
        r.packageSha256 = query.Text(10);
        r.packageVersions = {query.Text(11), query.Text(12), query.Text(13)};
        r.programVersion = query.Text(14);
        r.start = std::chrono::system_clock::time_point(std::chrono::milliseconds(query.Int(15)));
        // A running row's NULL duration reads as 0.
        r.durationMs = static_cast<std::uint32_t>(query.Int(16));
        row.outcome = query.Text(17);
        // The stored text is kept in row.outcome. 'interrupted' and any unknown text map to
        // Failure in the enum.
        r.outcome = row.outcome == "success"    ? RunOutcome::Success
                    : row.outcome == "declined" ? RunOutcome::Declined
                    : row.outcome == "stopped"  ? RunOutcome::Stopped
                    : row.outcome == "running"  ? RunOutcome::Running
                                                : RunOutcome::Failure;
        r.message = query.Text(18);
        for (std::size_t i = 0; i < RECORD_STEP_COUNT; ++i) {
            const int column = 19 + static_cast<int>(i);
            r.stepMs[i] = query.IsNull(column) ? -1 : query.Int(column);
        }
        rows.push_back(std::move(row));
    }
    // The loop stops at the first code that is not a row. Only SQLITE_DONE means every row was
    // read.
    if (step != SQLITE_DONE) {
        error = ErrorOf(m_db);
        return false;
    }
    return true;
}

bool CRunDatabase::Summary(const RunFilter& filter, std::vector<DaySummary>& days,
                           std::string& error) {
    std::vector<std::string> values;
    const std::string where = Where(filter, values);
    // sum() over a comparison adds 1 per matching row. Interrupted runs count as failures, while
    // declined, stopped and running runs count only in the total.
    std::string sql =
        "SELECT day, count(*), sum(outcome = 'success'), "
        "sum(outcome IN ('failure', 'interrupted')) FROM runs" +
        where + " GROUP BY day ORDER BY day DESC";
    // Here the limit bounds days, not runs.
    if (filter.limit) {
        sql += " LIMIT " + std::to_string(*filter.limit);
    }
    const auto bind = [&](Statement& statement) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            statement.Bind(static_cast<int>(i + 1), values[i]);
        }
    };
    Statement counts(m_db, sql);
    if (!counts.Ok()) {
        error = ErrorOf(m_db);
        return false;
    }
    bind(counts);
    // Maps each listed day to its entry so that the second query can attach messages to it.
    std::map<std::string, std::size_t> index;
    int step;
    while ((step = counts.Step()) == SQLITE_ROW) {
        DaySummary day;
        day.day = counts.Text(0);
        day.runs = counts.Int(1);
        day.successes = counts.Int(2);
        day.failures = counts.Int(3);
        index[day.day] = days.size();
        days.push_back(std::move(day));
    }
    if (step != SQLITE_DONE) {
        error = ErrorOf(m_db);
        return false;
    }
    if (days.empty()) {
        return true;
    }
    // The messages of the days listed only: the oldest of them bounds the scan.
    RunFilter failures = filter;
    // days is ordered newest first, so back() is the oldest day listed. With a limit of 7,
    // failures older than the seventh day are not scanned. max keeps a later sinceDay given by the
    // caller.
    failures.sinceDay = std::max(filter.sinceDay, days.back().day);
    values.clear();
    std::string messagesWhere = Where(failures, values);
    messagesWhere += (messagesWhere.empty() ? " WHERE " : " AND ") +
                     std::string("outcome IN ('failure', 'interrupted')");
    // NULL messages group as '' through coalesce. Within a day, the most frequent message comes
    // first, with ties ordered by text.
    Statement messages(m_db, "SELECT day, coalesce(message, ''), count(*) AS n FROM runs" +
                                 messagesWhere +
                                 " GROUP BY day, message ORDER BY day DESC, n DESC, "
                                 "message");
    if (!messages.Ok()) {
        error = ErrorOf(m_db);
        return false;
    }
    bind(messages);
    while ((step = messages.Step()) == SQLITE_ROW) {
        // A row for a day not in the list is skipped.
        if (const auto at = index.find(messages.Text(0)); at != index.end()) {
            days[at->second].failureMessages.emplace_back(messages.Text(1), messages.Int(2));
        }
    }
    if (step != SQLITE_DONE) {
        error = ErrorOf(m_db);
        return false;
    }
    return true;
}

bool CRunDatabase::Today(const std::string& station, DayCounts& counts, std::string& error) {
    // Reset first, so a failed read leaves zero counts.
    counts = DayCounts{};
    // The local day, computed the same way WriteRow fills the day column.
    counts.day = LocalDay(std::chrono::system_clock::now());
    Statement query(m_db,
                    "SELECT sum(outcome = 'success'), "
                    "sum(outcome IN ('failure', 'interrupted')) FROM runs "
                    "WHERE station = ?1 AND day = ?2");
    if (!query.Ok()) {
        error = ErrorOf(m_db);
        return false;
    }
    query.Bind(1, station);
    query.Bind(2, counts.day);
    if (query.Step() != SQLITE_ROW) {
        error = ErrorOf(m_db);
        return false;
    }
    // With no matching rows sum() is NULL, which sqlite3_column_int64 reads as 0.
    counts.successes = query.Int(0);
    counts.failures = query.Int(1);
    return true;
}

std::string DefaultRunDatabasePath() {
    const std::string folder = platform::UserDataFolder();
    // Empty when the system gives no user data folder.
    if (folder.empty()) {
        return {};
    }
    // The folder is not created here. Open creates it when it first writes the file.
    return PathText(FsPath(folder) / "tarv-updater" / "runs.sqlite");
}

}  // namespace tarv
