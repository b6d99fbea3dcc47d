/*
 * Drives one station: discovery, continuous-mode polling, the start of each run, and its record.
 * StartRun snapshots the open device and the unit, builds the CUpdateRun and hands the recorder a
 * start row. LogRun, EndRun and ReleaseRun all build from Record, and m_bLogged holds each run to
 * one line and one end row.
 */
#include "station/station.h"

#include <utility>

#include "base/version.h"
#include "platform/process.h"
#include "station/permission_hint.h"

namespace tarv {

CStation::CStation(DeviceRig& rig, const CUpdatePackage& package, CRunLog* log)
    : CStation(rig, rig.Link(), package, log) {}

CStation::CStation(DeviceRig& rig, CHidLink& link, const CUpdatePackage& package, CRunLog* log)
    : m_rig(rig),
      m_link(link),
      m_bPollsRig(&link == &rig.Link()),
      m_package(package),
      m_pLog(log),
      m_stationName(platform::HostName()) {}

void CStation::SetRecorder(CRunRecorder* recorder, std::string stationName) {
    m_pRecorder = recorder;
    if (!stationName.empty()) {
        m_stationName = std::move(stationName);
    }
}

CStation::~CStation() {
    ReleaseRun();
}

bool CStation::Discover(std::vector<std::string>* hints) {
    // A nonzero OpenDevice result means a device is open; on success, stale hints are cleared to
    // empty.
    const bool found = m_link.OpenDevice() != 0;
    if (hints != nullptr) {
        *hints = found ? std::vector<std::string>{} : NoDeviceHints(m_link);
    }
    return found;
}

CUpdateRun& CStation::StartRun(ProgressPage& page, bool continuous) {
    ReleaseRun();
    // Discovery left the device open: that is the one the run is for.
    m_devicePath = m_link.OpenPath();
    m_place = m_link.OpenPlace();
    m_serial = m_link.OpenSerial();
    // m_unit is emptied in the same step, so a later StartRun without SetUnit has no operator id.
    m_runUnit = std::exchange(m_unit, {});  // a label names one unit
    m_runId = NewRunId();
    m_startedAt = std::chrono::system_clock::now();
    // The start tick and EndTick both come from the rig's run clock, so Record subtracts ticks of
    // one clock.
    m_nStartTick = m_rig.RunClock().TickCount();
    m_bLogged = false;
    m_run = std::make_unique<CUpdateRun>(m_link, m_package, page, m_rig.RunClock(), continuous);
    m_run->SetInhibitor(&m_rig.Inhibitor());
    m_rig.OnRunStarted(m_place);
    // The start row goes to the recorder before m_run->Start(), so Started precedes Ended for
    // every run.
    if (m_pRecorder != nullptr) {
        m_pRecorder->Started(StartRecord());
    }
    m_run->Start();
    return *m_run;
}

RunRecord CStation::StartRecord() const {
    RunRecord record;
    record.runId = m_runId;
    record.station = m_stationName;
    record.place = m_place;
    record.devicePath = m_devicePath;
    // A device serial wins; the operator's id is used only when the device reports none, and with
    // neither, unit stays empty.
    if (!m_serial.empty()) {
        record.unit = m_serial;
        record.unitSource = UnitSource::Serial;
    } else if (!m_runUnit.empty()) {
        record.unit = m_runUnit;
        record.unitSource = UnitSource::Operator;
    }
    record.programVersion = PROGRAM_VERSION;
    record.start = m_startedAt;
    // Only the package fields of this record are taken; its duration and outcome are ignored.
    const RunRecord package = MakeRunRecord(*m_run, m_package, m_devicePath, m_startedAt, 0);
    record.packageVersions = package.packageVersions;
    record.packagePath = package.packagePath;
    record.packageSha256 = package.packageSha256;
    return record;
}

RunRecord CStation::Record() const {
    RunRecord record = StartRecord();
    // Up to the failure or the end, not to the moment someone dismissed a box.
    const RunRecord run = MakeRunRecord(*m_run, m_package, m_devicePath, m_startedAt,
                                        m_run->EndTick() - m_nStartTick);
    record.durationMs = run.durationMs;
    record.deviceVersions = run.deviceVersions;
    record.outcome = run.outcome;
    record.message = run.message;
    const auto steps = m_run->StepTimes();
    static_assert(std::tuple_size_v<decltype(steps)> == RECORD_STEP_COUNT);
    std::copy(steps.begin(), steps.end(), record.stepMs.begin());
    return record;
}

std::string CStation::LogRun() {
    // The flag is set before writing, so a failed Append is not retried on a later call, and
    // EndRun after a logged failure adds nothing.
    if (m_run == nullptr || m_bLogged) {
        return {};
    }
    m_bLogged = true;
    const RunRecord record = Record();
    if (m_pRecorder != nullptr) {
        m_pRecorder->Ended(record);
    }
    if (m_pLog == nullptr) {
        return {};
    }
    std::string error;
    if (!m_pLog->Append(record, error)) {
        m_bLogFailed = true;
        return error;
    }
    return {};
}

RunRecord CStation::EndRun() {
    LogRun();  // the row, when the run's failure did not hand it over already
    const RunRecord record = Record();
    // Declined and failed runs both count in m_nFailed.
    switch (record.outcome) {
        case RunOutcome::Success:
            ++m_nUpdated;
            break;
        case RunOutcome::Stopped:
            ++m_nStopped;
            break;
        default:
            ++m_nFailed;
            break;
    }
    m_rig.OnRunEnded(m_place);
    return record;
}

void CStation::ReleaseRun() {
    if (m_run == nullptr) {
        return;
    }
    // Only a run whose m_bFinished is still 0 is asked to stop; Join waits in either case.
    if (m_run->m_bFinished.load(std::memory_order_acquire) == 0) {
        m_run->RequestStop();
    }
    m_run->Join();
    LogRun();  // a run dropped before its end still has its line and its row
    m_run.reset();
}

PollAction CStation::Poll(bool lastRunSucceeded, std::vector<std::string>* newHints) {
    if (m_bPollsRig) {
        m_rig.OnPoll();
    }
    const bool found = m_link.OpenDevice() != 0;
    // A device that may not be opened, or that another updater has, never counts as found.
    if (std::vector<std::string> hints = NoDeviceHints(m_link); hints != m_lastHints) {
        if (newHints != nullptr) {
            *newHints = hints;
        }
        m_lastHints = std::move(hints);
    }
    const PollAction action = m_pollState.OnPoll(found, lastRunSucceeded);
    // After closing, later polls keep returning CloseDevice for the old device while the last run
    // succeeded, until two polls in a row find nothing.
    if (action == PollAction::CloseDevice) {
        m_link.CloseDevice();
    }
    return action;
}

}  // namespace tarv
