#include "station/station.h"

#include "station/permission_hint.h"

namespace tarv {

CStation::CStation(DeviceRig& rig, const CUpdatePackage& package, CRunLog* log)
    : CStation(rig, rig.Link(), package, log) {}

CStation::CStation(DeviceRig& rig, CHidLink& link, const CUpdatePackage& package, CRunLog* log)
    : m_rig(rig),
      m_link(link),
      m_bPollsRig(&link == &rig.Link()),
      m_package(package),
      m_pLog(log) {}

CStation::~CStation() {
    ReleaseRun();
}

bool CStation::Discover(std::vector<std::string>* hints) {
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
    m_startedAt = std::chrono::system_clock::now();
    m_nStartTick = m_rig.RunClock().TickCount();
    m_bLogged = false;
    m_run = std::make_unique<CUpdateRun>(m_link, m_package, page, m_rig.RunClock(), continuous);
    m_run->SetInhibitor(&m_rig.Inhibitor());
    m_rig.OnRunStarted(m_place);
    m_run->Start();
    return *m_run;
}

RunRecord CStation::Record() const {
    // Up to the failure or the end, not to the moment someone dismissed a box.
    return MakeRunRecord(*m_run, m_package, m_devicePath, m_startedAt,
                         m_run->EndTick() - m_nStartTick);
}

std::string CStation::LogRun() {
    if (m_run == nullptr || m_bLogged || m_pLog == nullptr) {
        return {};
    }
    m_bLogged = true;
    std::string error;
    if (!m_pLog->Append(Record(), error)) {
        m_bLogFailed = true;
        return error;
    }
    return {};
}

RunRecord CStation::EndRun() {
    const RunRecord record = Record();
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
    if (m_run->m_bFinished.load(std::memory_order_acquire) == 0) {
        m_run->RequestStop();
    }
    m_run->Join();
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
    if (action == PollAction::CloseDevice) {
        m_link.CloseDevice();
    }
    return action;
}

}  // namespace tarv
