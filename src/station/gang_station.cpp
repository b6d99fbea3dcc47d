/*
 * Runs one CStation per USB place side by side and turns their state into events for a single
 * front-end thread. Open takes the marker hold; Start enumerates, makes a Bay and a GangPlace for
 * each new place and starts a run on each device that can be had. Afterwards Collect reaps
 * finished workers, Poll (continuous mode) finds new places and restarts waiting ones, StopAll
 * stops and reaps everything, and Close lets the hold go. m_bays and m_places grow together, so
 * one index names the same place in both.
 */
#include "station/gang_station.h"

#include <algorithm>

#include "link/protocol.h"
#include "update/messages.h"

namespace tarv {

// One place: its link, bound to the place, and the station that drives it.
struct CGangStation::Bay {
    Bay(DeviceRig& rig, InUseMarker& marker, const std::string& place,
        const CUpdatePackage& package, CRunLog* log)
        : link(rig.Transport(), marker, rig.RunClock()), station(rig, link, package, log) {
        // Binding to the place lets the link find the device again at that port after its reset
        // gives it a new node.
        link.BindToPlace(place);
    }

    CHidLink link;
    CStation station;
    ProgressPage* page = nullptr;
    // The last run succeeded or was declined: the device still there is the one it was for.
    bool lastDone = false;
};

CGangStation::CGangStation(DeviceRig& rig, const CUpdatePackage& package, CRunLog* log,
                           bool continuous, PageFor pageFor)
    : m_rig(rig),
      m_package(package),
      m_pLog(log),
      m_bContinuous(continuous),
      m_pageFor(std::move(pageFor)),
      m_marker(rig.Marker()) {}

// After this body the members go in reverse declaration order: the bays, with their links, before
// m_hold and the marker they share.
CGangStation::~CGangStation() {
    for (const std::unique_ptr<Bay>& bay : m_bays) {
        bay->station.ReleaseRun();
        bay->link.CloseDevice();
    }
}

bool CGangStation::Open(std::string& error) {
    if (m_marker.Create(m_hold) == InUseMarker::Result::AlreadyExists) {
        error =
            "Another updater is running on this machine and has a device open. Gang mode "
            "updates every device attached, so it starts only when no other updater is "
            "running: let that one finish or close it, then start again.";
        return false;
    }
    return true;
}

std::vector<GangEvent> CGangStation::FindPlaces(std::vector<std::size_t>* attached) {
    std::vector<GangEvent> events;
    // A failed enumeration yields no events and leaves every place, and `attached`, as they were.
    const std::optional<std::vector<HidInterfaceEntry>> entries = m_rig.Transport().Enumerate();
    if (!entries) {
        return events;
    }
    for (const HidInterfaceEntry& entry : *entries) {
        if (!entry.readable || entry.vendorId != TARV_VENDOR_ID ||
            entry.productId != TARV_PRODUCT_ID) {
            continue;
        }
        if (entry.place.empty()) {
            // Without its place the device could not be found again after its reset, and taking
            // "the first device found" then could write another one's update into it.
            if (std::find(m_refused.begin(), m_refused.end(), entry.path) == m_refused.end()) {
                m_refused.push_back(entry.path);
                GangEvent event;
                event.kind = GangEvent::Kind::Refused;
                event.hints.push_back("The device at " + entry.path +
                                      " cannot tell which USB port it is plugged into, so gang "
                                      "mode leaves it alone: update it on its own.");
                events.push_back(std::move(event));
            }
            continue;
        }
        auto known = std::find_if(m_places.begin(), m_places.end(),
                                  [&](const GangPlace& p) { return p.place == entry.place; });
        // Taken before the push: for a new place, with two already known, index is 2, the slot the
        // new Bay and GangPlace are then pushed to.
        std::size_t index = static_cast<std::size_t>(known - m_places.begin());
        if (known == m_places.end()) {
            m_bays.push_back(
                std::make_unique<Bay>(m_rig, m_marker, entry.place, m_package, m_pLog));
            // The recorder set at this moment is the one the bay keeps, hence SetRecorder before
            // Start.
            m_bays.back()->station.SetRecorder(m_pRecorder, m_stationName);
            m_places.push_back(GangPlace{entry.place});
            m_bays.back()->page = &m_pageFor(index, entry.place);
            GangEvent event;
            event.kind = GangEvent::Kind::PlaceFound;
            event.place = index;
            events.push_back(std::move(event));
        }
        if (attached != nullptr &&
            std::find(attached->begin(), attached->end(), index) == attached->end()) {
            attached->push_back(index);
        }
    }
    return events;
}

GangEvent CGangStation::StartRun(std::size_t index) {
    Bay& bay = *m_bays[index];
    GangPlace& place = m_places[index];
    place.devicePath = bay.link.OpenPath();
    // Running is the state Collect, Busy and RunAt look for; percent restarts at 0 for the new
    // bar.
    place.state = GangPlace::State::Running;
    place.percent = 0;
    bay.station.StartRun(*bay.page, m_bContinuous);
    GangEvent event;
    event.kind = GangEvent::Kind::RunStarted;
    event.place = index;
    return event;
}

std::vector<GangEvent> CGangStation::Start() {
    std::vector<std::size_t> attached;
    std::vector<GangEvent> events = FindPlaces(&attached);
    for (const std::size_t index : attached) {
        Bay& bay = *m_bays[index];
        std::vector<std::string> hints;
        if (bay.station.Discover(&hints)) {
            events.push_back(StartRun(index));
            continue;
        }
        // There a moment ago, and cannot be had: gone again, not permitted, or held.
        ++m_nUnavailable;
        GangPlace& place = m_places[index];
        place.lastMessage = std::string(MSG_NO_DEVICE);
        // Outside continuous mode the place is closed, so Finished does not wait for it; in
        // continuous mode it stays Waiting and Poll tries it again.
        if (!m_bContinuous) {
            place.state = GangPlace::State::Done;
        }
        GangEvent event;
        event.kind = GangEvent::Kind::Hints;
        event.place = index;
        event.hints = std::move(hints);
        events.push_back(std::move(event));
    }
    return events;
}

std::vector<GangEvent> CGangStation::Collect() {
    std::vector<GangEvent> events;
    for (std::size_t index = 0; index < m_bays.size(); ++index) {
        Bay& bay = *m_bays[index];
        GangPlace& place = m_places[index];
        CUpdateRun* run = bay.station.Run();
        // Reaped only when Running and its worker has set m_bFinished; other places are left for a
        // later call, so calling often costs only these checks.
        if (place.state != GangPlace::State::Running || run == nullptr ||
            run->m_bFinished.load(std::memory_order_acquire) == 0) {
            continue;
        }
        run->Join();
        GangEvent event;
        event.kind = GangEvent::Kind::RunEnded;
        event.place = index;
        // The log first: whatever the front end then does, the line is written.
        event.logError = bay.station.LogRun();
        event.record = bay.station.EndRun();
        // A stopped run always shows MSG_STOPPED; any other shows the run's last message, or the
        // record's when the run said nothing.
        if (event.record.outcome == RunOutcome::Stopped) {
            event.message = std::string(MSG_STOPPED);
        } else {
            event.message = run->LastMessage();
            if (event.message.empty()) {
                event.message = event.record.message;
            }
        }
        // Waiting hands the place's next device to Poll; Done keeps Poll away from it.
        place.state = m_bContinuous ? GangPlace::State::Waiting : GangPlace::State::Done;
        place.deviceVersions = event.record.deviceVersions;
        place.lastOutcome = event.record.outcome;
        place.percent = run->m_nPercent.load(std::memory_order_acquire);
        place.lastMessage = event.message;
        // These are the station's running totals, copied rather than added, so the sums in
        // Updated, Failed and Stopped count each run once.
        place.updated = bay.station.Updated();
        place.failed = bay.station.Failed();
        place.stopped = bay.station.Stopped();
        // Handed to the station's Poll, so the device just updated or declined is left alone until
        // it has gone.
        bay.lastDone = event.record.outcome == RunOutcome::Success ||
                       event.record.outcome == RunOutcome::Declined;
        events.push_back(std::move(event));
    }
    return events;
}

std::vector<GangEvent> CGangStation::Poll() {
    // Nothing more will come: a device whose run failed is not tried again for ever, as the
    // single-device series too ends after the last device's run.
    if (m_bContinuous && m_rig.AllDone()) {
        return {};
    }
    // The rig acts before the enumeration below, so a device a simulated rig plugs in or unplugs
    // here is already seen or missed by it.
    m_rig.OnPoll();
    std::vector<GangEvent> events = FindPlaces(nullptr);
    for (std::size_t index = 0; index < m_bays.size(); ++index) {
        Bay& bay = *m_bays[index];
        // Places running or done are skipped; only waiting ones get the continuous-mode rules.
        if (m_places[index].state != GangPlace::State::Waiting) {
            continue;
        }
        std::vector<std::string> hints;
        const PollAction action = bay.station.Poll(bay.lastDone, &hints);
        if (!hints.empty()) {
            GangEvent event;
            event.kind = GangEvent::Kind::Hints;
            event.place = index;
            event.hints = std::move(hints);
            events.push_back(std::move(event));
        }
        if (action == PollAction::StartRun) {
            events.push_back(StartRun(index));
        }
    }
    return events;
}

std::vector<GangEvent> CGangStation::StopAll() {
    // Every stop is requested before any join, so the workers wind down together rather than one
    // after another.
    for (const std::unique_ptr<Bay>& bay : m_bays) {
        if (CUpdateRun* run = bay->station.Run(); run != nullptr) {
            run->RequestStop();
        }
    }
    for (const std::unique_ptr<Bay>& bay : m_bays) {
        if (CUpdateRun* run = bay->station.Run(); run != nullptr) {
            run->Join();
        }
    }
    std::vector<GangEvent> events = Collect();
    // A poll may have left a link open.
    for (const std::unique_ptr<Bay>& bay : m_bays) {
        bay->link.CloseDevice();
    }
    return events;
}

void CGangStation::Close() {
    // Unlike the destructor, the bays stay, so Places and the counters can still be read; only the
    // links and the hold go.
    for (const std::unique_ptr<Bay>& bay : m_bays) {
        bay->station.ReleaseRun();
        bay->link.CloseDevice();
    }
    m_hold.reset();
}

bool CGangStation::Busy() const {
    // Read from the places' states as Collect last left them, not from the workers, so a finished
    // run counts as busy until it is collected.
    return std::any_of(m_places.begin(), m_places.end(),
                       [](const GangPlace& p) { return p.state == GangPlace::State::Running; });
}

bool CGangStation::Finished() const {
    // Example: not continuous and every place Done gives true; continuous with a run still going
    // gives false whatever the rig says.
    return !Busy() && (!m_bContinuous || m_rig.AllDone());
}

const CUpdateRun* CGangStation::RunAt(std::size_t index) const {
    if (index >= m_bays.size() || m_places[index].state != GangPlace::State::Running) {
        return nullptr;
    }
    return m_bays[index]->station.Run();
}

int CGangStation::Updated() const {
    int updated = 0;
    for (const GangPlace& place : m_places) {
        updated += place.updated;
    }
    return updated;
}

int CGangStation::Failed() const {
    int failed = 0;
    for (const GangPlace& place : m_places) {
        failed += place.failed;
    }
    return failed;
}

int CGangStation::Stopped() const {
    int stopped = 0;
    for (const GangPlace& place : m_places) {
        stopped += place.stopped;
    }
    return stopped;
}

bool CGangStation::LogFailed() const {
    return std::any_of(m_bays.begin(), m_bays.end(),
                       [](const std::unique_ptr<Bay>& bay) { return bay->station.LogFailed(); });
}

}  // namespace tarv
