// The run database as both wizards show it: the recorder's notices, told once and then kept in
// the window; today's counts of this station; and at the end, whether every row went in.
//
// Read this header first. `RunRecords` lives in the application (WizardApp) and is read by the
// progress pages and the station window alike, on the user-interface thread only. The recorder
// writes on its own thread, so what it has to say arrives later than the run's end: the models
// look again on their timers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "rundb/run_recorder.h"

namespace tarv {

// "Today: 12 updated, 1 failed": the counters of this station from the run database.
std::string TodayCountsText(const DayCounts& counts);

class RunRecords {
  public:
    // `recorder` (null: no database) must outlive this. `startupError`: why there is none though
    // one was asked for (MakeRecorder's error), the first notice.
    void Use(CRunRecorder* recorder, std::string stationName, const std::string& startupError);

    CRunRecorder* Recorder() const { return m_pRecorder; }
    const std::string& StationName() const { return m_stationName; }
    // True when there is anything to show or look at again: a recorder or a notice.
    bool Active() const { return m_pRecorder != nullptr || !m_notices.empty(); }

    // Takes the recorder's new notices; each is traced once ("records: <text>"). True when one
    // came.
    bool Collect();
    // Every notice so far, oldest first: a window shows them all for the session's life.
    const std::vector<std::string>& Notices() const { return m_notices; }
    // Today's counts as the database last gave them; empty before the first read, or without a
    // database.
    std::string TodayText() const;

    // At the program's end: waits up to RECORDER_FINAL_WAIT for the rows still queued, takes the
    // last notices, and says on stderr how many runs are not in the database. Returns that count.
    std::uint64_t Finish();

  private:
    void Add(std::string text);

    CRunRecorder* m_pRecorder = nullptr;
    std::string m_stationName;
    std::vector<std::string> m_notices;
};

}  // namespace tarv
