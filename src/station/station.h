// One updating station: what both front ends do around the runs, done once.
//
// Read this header first. A station owns, for the device's place on this machine, discovery
// with the hints that say why a device that is there cannot be had, continuous mode's wait for
// the next device, the start of each run, its record and log line, and the counters of a
// series. It is plain C++ and shows nothing: a front end drives it from its own loop (the
// console's poll, the wizard's timers), hands each run the page that draws it, and draws what
// the station returns.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "package/package.h"
#include "rundb/run_recorder.h"
#include "station/device_rig.h"
#include "station/poll_state.h"
#include "station/run_log.h"
#include "update/progress_page.h"
#include "update/update_run.h"

namespace tarv {

class CStation {
  public:
    // `rig`, `package` and `log` (null: no log) must outlive the station.
    CStation(DeviceRig& rig, const CUpdatePackage& package, CRunLog* log);
    // The same on `link` (which must outlive the station) in place of the rig's own: one place
    // of a gang, whose polls leave the rig's OnPoll to the gang (once for all its places).
    CStation(DeviceRig& rig, CHidLink& link, const CUpdatePackage& package, CRunLog* log);
    ~CStation();
    CStation(const CStation&) = delete;
    CStation& operator=(const CStation&) = delete;

    // Looks for the device now. True when one is open for a run; otherwise `hints` (when not
    // null) receives why a device that is there cannot be had: this user may not open it, or
    // another updater has it. Empty when there simply is none.
    bool Discover(std::vector<std::string>* hints = nullptr);

    // Where the runs' lines go from now on (null: nowhere); it must outlive the station.
    void SetLog(CRunLog* log) { m_pLog = log; }
    // Where the runs' rows go from now on (null: nowhere; it must outlive the station), and the
    // station's name in them and in the log's lines.
    void SetRecorder(CRunRecorder* recorder, std::string stationName);
    // The unit's id as the operator gave it (--unit, a scanned label), for the next run only: a
    // label names one unit. A device's own serial number comes first. Empty: none.
    void SetUnit(std::string unit) { m_unit = std::move(unit); }

    // Starts a run on the device discovery left open, drawn by `page` (which must outlive the
    // run). The station owns the run until the next StartRun or ReleaseRun.
    CUpdateRun& StartRun(ProgressPage& page, bool continuous);
    // The run started last; null before the first and after ReleaseRun.
    CUpdateRun* Run() { return m_run.get(); }

    // Writes the current run's line to the log and hands its row to the recorder, once per run:
    // as it fails (before its message waits for the operator) or when it has ended. Empty when
    // the line was written or when there is no log; otherwise why it was not written, which also
    // makes LogFailed true. The recorder says its own problems.
    std::string LogRun();
    // The current run has ended (it must have finished): its line is in the log, it counts in
    // the series, and the rig (the simulator's operator) is told. Returns its record.
    RunRecord EndRun();
    // Stops the current run when it is still going, waits for its worker and drops it. Safe
    // without a run.
    void ReleaseRun();

    // Continuous mode: one poll for the next device, after a run that succeeded (or was
    // declined: asking the device again would get the same answer) or not. `newHints` receives
    // the hints when they changed since the last poll (so each is said once per change).
    PollAction Poll(bool lastRunSucceeded, std::vector<std::string>* newHints = nullptr);
    // The hints of the last poll: why a device that is there now cannot be had.
    const std::vector<std::string>& PollHints() const { return m_lastHints; }
    // The clock to wait a poll interval on.
    Clock& PollClock() { return m_rig.PollClock(); }
    // True when nothing more will come (the simulator's operator has no device left).
    bool AllDone() const { return m_rig.AllDone(); }

    int Updated() const { return m_nUpdated; }
    int Failed() const { return m_nFailed; }
    // Runs stopped by the operator or a signal: neither updated nor failed.
    int Stopped() const { return m_nStopped; }
    bool LogFailed() const { return m_bLogFailed; }

    CHidLink& Link() { return m_link; }
    Clock& RunClock() { return m_rig.RunClock(); }

  private:
    RunRecord Record() const;
    // What is known as the run starts.
    RunRecord StartRecord() const;

    DeviceRig& m_rig;
    CHidLink& m_link;
    const bool m_bPollsRig;  // the rig's own link: each poll tells the rig
    const CUpdatePackage& m_package;
    CRunLog* m_pLog;
    CRunRecorder* m_pRecorder = nullptr;
    std::string m_stationName;
    std::string m_unit;            // the operator's
    CDevicePollState m_pollState;  // one for the station's life: every wait finds it as it was
    std::vector<std::string> m_lastHints;

    std::unique_ptr<CUpdateRun> m_run;
    std::string m_devicePath;  // the device the run is for, as discovery opened it
    std::string m_place;       // and where it is plugged in
    std::string m_runId;
    std::string m_serial;   // the device's serial number; empty when it has none
    std::string m_runUnit;  // the operator's id for the run
    std::chrono::system_clock::time_point m_startedAt;
    std::uint32_t m_nStartTick = 0;
    bool m_bLogged = false;

    int m_nUpdated = 0;
    int m_nFailed = 0;
    int m_nStopped = 0;
    bool m_bLogFailed = false;
};

}  // namespace tarv
