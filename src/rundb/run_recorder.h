// The station's side of the run database: records runs without ever holding one up.
//
// Read this header first. `CRunRecorder` owns a thread that opens the database and writes what
// the station hands it, in order; Started and Ended only queue a copy of the record and return.
// Whatever goes wrong (the file cannot be opened, a full disk, a read-only folder, another
// program holding the file for long, a newer schema) the runs go on: the first problem is kept
// for the operator to be told once, the records wait and are tried again a little later, and
// what is still unwritten at the end counts as lost, which the exit status says.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "rundb/run_database.h"

namespace tarv {

// How long the end of a program waits for records still queued: one attempt that waits out a
// busy file, and its write.
inline constexpr std::chrono::milliseconds RECORDER_FINAL_WAIT =
    RUN_DB_BUSY_WAIT + std::chrono::seconds(5);
// The pause before records that could not be written are tried again.
inline constexpr std::chrono::milliseconds RECORDER_RETRY_PAUSE{1000};
// Records kept in memory while the database cannot take them; the oldest beyond are lost.
inline constexpr std::size_t RECORDER_QUEUE_LIMIT = 100000;

// "Runs are not being recorded in the run database: ..." : the operator's one notice.
std::string RecordsNotKeptText(const std::string& why);
// "3 records are not in the run database PATH.": said at the end when rows were left unwritten.
std::string RecordsLostText(std::uint64_t lost, const std::string& path);

class CRunRecorder {
  public:
    // Starts the thread, which opens `path` for writing. `station` names the counters' station.
    CRunRecorder(std::string path, std::string station);
    // Waits up to RECORDER_FINAL_WAIT for what is queued, then ends the thread.
    ~CRunRecorder();
    CRunRecorder(const CRunRecorder&) = delete;
    CRunRecorder& operator=(const CRunRecorder&) = delete;

    // The run's row as it starts, and as it ended. Never block on the database.
    void Started(const RunRecord& record);
    void Ended(const RunRecord& record);

    // What the operator is to be told, each text once: the first problem, a damaged file moved
    // aside, runs of an earlier session completed as interrupted.
    std::vector<std::string> TakeNotices();
    // True once a problem kept a record out, even for a while.
    bool HadProblem() const;

    // Today's counts of this station as the database last gave them; nothing before the first
    // read (or when it cannot be read).
    std::optional<DayCounts> Today() const;

    // Waits up to `wait` for the database's opening and everything queued to be written, trying
    // again at once what waited; an attempt that fails ends the wait (the next would only wait
    // the pause). True when nothing is left unwritten.
    bool Flush(std::chrono::milliseconds wait);
    // Records that were handed over and are not in the database (still queued, or dropped).
    std::uint64_t Unwritten() const;

    const std::string& Path() const { return m_path; }

  private:
    void Work(std::stop_token stop);
    void Push(const RunRecord& record, bool ended);
    // With the lock not held: opens when needed, then writes `batch` in one transaction.
    bool Write(const std::vector<RecordWrite>& batch, std::string& why);
    void Problem(const std::string& why);  // m_mutex held

    const std::string m_path;
    const std::string m_station;
    std::unique_ptr<CRunDatabase> m_db;  // the thread's alone
    bool m_bOpenRefused = false;         // the thread's alone: a newer schema stays newer

    mutable std::mutex m_mutex;  // guards what follows
    std::condition_variable_any m_wake;
    std::condition_variable m_drained;
    std::deque<RecordWrite> m_queue;  // taken whole by the thread: a swap under the lock
    std::size_t m_nWriting = 0;       // taken from the queue, being written
    bool m_bRetryNow = false;
    bool m_bOpenTried = false;  // the first attempt to open has been made
    std::uint64_t m_nFailedAttempts = 0;
    bool m_bProblemTold = false;
    bool m_bHadProblem = false;
    std::uint64_t m_nDropped = 0;
    std::vector<std::string> m_notices;
    std::optional<DayCounts> m_today;

    std::jthread m_thread;  // last: it starts once everything above is there
};

}  // namespace tarv
