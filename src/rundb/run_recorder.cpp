/*
 * Writes run records to the run database on a thread of its own, so a run only appends to a
 * mutex-guarded queue and never waits for the disk. The worker opens the database first. It then
 * repeatedly swaps out the whole queue and writes it as one transaction, refreshing the station's
 * day counts after each success. A failed batch goes back in front, and the next attempt waits the
 * retry pause unless Flush asks for it now. Flush and Unwritten report what is still pending, and
 * notices collect messages for the operator.
 */
#include "rundb/run_recorder.h"

namespace tarv {

std::string RecordsNotKeptText(const std::string& why) {
    return "Runs are not being recorded in the run database: " + why + ".";
}

std::string RecordsLostText(std::uint64_t lost, const std::string& path) {
    return std::to_string(lost) + (lost == 1 ? " record is" : " records are") +
           " not in the run database " + path + ".";
}

CRunRecorder::CRunRecorder(std::string path, std::string station)
    : m_path(std::move(path)),
      m_station(std::move(station)),
      m_thread([this](std::stop_token stop) { Work(stop); }) {}

// Gives queued records up to RECORDER_FINAL_WAIT. The stop request and notify then wake the worker
// from either wait, and anything still queued is not written.
CRunRecorder::~CRunRecorder() {
    Flush(RECORDER_FINAL_WAIT);
    m_thread.request_stop();
    m_wake.notify_all();
    m_thread.join();
}

void CRunRecorder::Started(const RunRecord& record) {
    Push(record, false);
}

void CRunRecorder::Ended(const RunRecord& record) {
    Push(record, true);
}

void CRunRecorder::Push(const RunRecord& record, bool ended) {
    {
        std::lock_guard lock(m_mutex);
        // A full queue drops its oldest record and counts it, bounding memory while the file stays
        // unwritable; Flush then returns false.
        if (m_queue.size() >= RECORDER_QUEUE_LIMIT) {
            m_queue.pop_front();
            ++m_nDropped;
        }
        m_queue.push_back(RecordWrite{record, ended});
    }
    m_wake.notify_all();
}

std::vector<std::string> CRunRecorder::TakeNotices() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_notices, {});
}

bool CRunRecorder::HadProblem() const {
    std::lock_guard lock(m_mutex);
    return m_bHadProblem;
}

std::optional<DayCounts> CRunRecorder::Today() const {
    std::lock_guard lock(m_mutex);
    return m_today;
}

bool CRunRecorder::Flush(std::chrono::milliseconds wait) {
    std::unique_lock lock(m_mutex);
    const std::uint64_t failedBefore = m_nFailedAttempts;
    m_bRetryNow = true;
    m_wake.notify_all();
    // failedBefore makes only a failure after this call end the wait early; m_bRetryNow cuts short
    // a worker's retry pause.
    m_drained.wait_for(lock, wait, [&] {
        return (m_bOpenTried && m_queue.empty() && m_nWriting == 0) ||
               m_nFailedAttempts > failedBefore;
    });
    return m_bOpenTried && m_queue.empty() && m_nWriting == 0 && m_nDropped == 0;
}

std::uint64_t CRunRecorder::Unwritten() const {
    std::lock_guard lock(m_mutex);
    // Queued, being written, and dropped records alike.
    return m_queue.size() + m_nWriting + m_nDropped;
}

void CRunRecorder::Problem(const std::string& why) {
    // m_mutex held: told before anyone waiting on the attempt hears of its end.
    m_bHadProblem = true;
    // Only the first problem becomes a notice; m_bHadProblem stays true even after writes succeed
    // again.
    if (!m_bProblemTold) {
        m_bProblemTold = true;
        m_notices.push_back(RecordsNotKeptText(why));
    }
}

// Called only from Work. While m_db is null, each call tries the open again unless it was refused;
// an empty batch just opens and refreshes the counts.
bool CRunRecorder::Write(const std::vector<RecordWrite>& batch, std::string& why) {
    if (m_db == nullptr) {
        if (m_bOpenRefused) {
            return false;
        }
        CRunDatabase::Opened opened = CRunDatabase::Open(m_path, CRunDatabase::Mode::Write);
        {
            std::lock_guard lock(m_mutex);
            for (std::string& notice : opened.notices) {
                m_notices.push_back(std::move(notice));
            }
            if (opened.interrupted > 0) {
                m_notices.push_back(
                    std::to_string(opened.interrupted) +
                    (opened.interrupted == 1 ? " run was" : " runs were") +
                    " cut off when the program ended during it; the run database records " +
                    (opened.interrupted == 1 ? "it" : "them") + " as interrupted.");
            }
        }
        if (opened.database == nullptr) {
            why = opened.error;
            // A newer program's file stays as it is: opening it again changes nothing.
            m_bOpenRefused = opened.error.find("newer version") != std::string::npos;
            return false;
        }
        m_db = std::move(opened.database);
    }
    if (!batch.empty() && !m_db->WriteAll(batch, why)) {
        return false;
    }
    DayCounts today;
    std::string ignored;
    // A failed count query leaves m_today at its last value.
    if (m_db->Today(m_station, today, ignored)) {
        std::lock_guard lock(m_mutex);
        m_today = today;
    }
    return true;
}

void CRunRecorder::Work(std::stop_token stop) {
    std::string why;
    // Open at once, so that a problem is told before the first run ends and today's counts are
    // there for the counters.
    const bool opened = Write({}, why);
    {
        std::lock_guard lock(m_mutex);
        if (!opened) {
            Problem(why);
            ++m_nFailedAttempts;
        }
        m_bOpenTried = true;
    }
    m_drained.notify_all();
    bool waiting = !opened;  // the last attempt failed: pause before the next
    for (;;) {
        std::deque<RecordWrite> taken;
        {
            std::unique_lock lock(m_mutex);
            const auto ready = [&] {
                // While waiting, a queued record alone does not wake the worker. When the pause
                // runs out, the loop goes on whatever this says, so a failed open is retried with
                // nothing queued.
                return stop.stop_requested() || m_bRetryNow || (!waiting && !m_queue.empty());
            };
            if (waiting) {
                m_wake.wait_for(lock, stop, RECORDER_RETRY_PAUSE, ready);
            } else {
                m_wake.wait(lock, stop, ready);
            }
            // Records still queued at a stop stay unwritten.
            if (stop.stop_requested()) {
                return;
            }
            m_bRetryNow = false;
            taken.swap(m_queue);
            // Lets Flush and Unwritten count the taken records while the lock is free.
            m_nWriting = taken.size();
        }
        // Into one piece for the transaction, with the lock free: a run handing over its record
        // never waits for more than the swap.
        std::vector<RecordWrite> batch(std::make_move_iterator(taken.begin()),
                                       std::make_move_iterator(taken.end()));
        why.clear();
        // With the database open, an empty batch needs no write; with it closed, Write retries the
        // open.
        const bool written = (batch.empty() && m_db != nullptr) || Write(batch, why);
        {
            std::lock_guard lock(m_mutex);
            m_nWriting = 0;
            waiting = !written;
            if (!written) {
                Problem(why);
                ++m_nFailedAttempts;
                // Back in front, in their order, for the next attempt; a file that a newer
                // program wrote takes none of them.
                m_queue.insert(m_queue.begin(), std::make_move_iterator(batch.begin()),
                               std::make_move_iterator(batch.end()));
                if (m_bOpenRefused) {
                    m_nDropped += m_queue.size();
                    m_queue.clear();
                }
            }
        }
        // Wakes Flush to check again after every attempt, written or not.
        m_drained.notify_all();
    }
}

}  // namespace tarv
