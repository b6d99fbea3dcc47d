// Gang mode: every device attached to the machine updated at once.
//
// Each device is known by its place, the USB port it is plugged into, which stays the same
// across the device's reset (the reset makes it a new device with a new node). For each place
// the gang keeps a station of its own, with its own link bound to that place, its own run and
// worker and, in continuous mode, its own wait for the next device. A place is found when a
// device is first seen there and stays in the list for the gang's life.
//
// The gang holds the machine's in-use marker for its whole life, so that no other updater opens
// a device beside it; its own links share that hold. Like CStation it is plain C++ and shows
// nothing: a front end calls it from one thread, hands it a page for each place, and draws the
// events it returns.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "link/shared_marker.h"
#include "station/station.h"

namespace tarv {

// What a gang has to say to its front end.
struct GangEvent {
    enum class Kind {
        PlaceFound,  // a device was seen at a place new to the gang
        RunStarted,  // a run started on the place's device
        RunEnded,    // that run ended: `record`, `message`, and `logError` when its line was lost
        Hints,       // why the device at the place cannot be had (said once per change)
        Refused,     // a device that cannot tell where it is plugged in: left alone (`hints`)
    };
    Kind kind = Kind::PlaceFound;
    std::size_t place = 0;  // the place's index in the gang's list
    RunRecord record{};
    std::string message{};  // RunEnded: what the run said last, empty when nothing
    std::string logError{};
    std::vector<std::string> hints{};
};

// One place as the front end draws it. Read on the front end's thread only.
struct GangPlace {
    enum class State { Waiting, Running, Done };
    std::string place;
    State state = State::Waiting;
    std::string devicePath{};  // of the device updated now, or last
    // The versions the device reported at the start of its last run, when it did.
    std::optional<std::array<std::string, 3>> deviceVersions{};
    std::optional<RunOutcome> lastOutcome{};
    std::int32_t percent = 0;  // the bar as the last run left it
    std::string lastMessage{};
    int updated = 0;
    int failed = 0;
    int stopped = 0;
};

class CGangStation {
  public:
    // The page that draws the runs at place `index` (named `place`); it must outlive the gang.
    // Asked once per place, when the place is found.
    using PageFor = std::function<ProgressPage&(std::size_t index, const std::string& place)>;

    // `rig`, `package` and `log` (null: no log) must outlive the gang.
    CGangStation(DeviceRig& rig, const CUpdatePackage& package, CRunLog* log, bool continuous,
                 PageFor pageFor);
    // Stops every run still going and lets the marker go.
    ~CGangStation();
    CGangStation(const CGangStation&) = delete;
    CGangStation& operator=(const CGangStation&) = delete;

    // Where every place's runs have their rows (null: nowhere; it must outlive the gang), and
    // the station's name in them. Before Start.
    void SetRecorder(CRunRecorder* recorder, std::string stationName) {
        m_pRecorder = recorder;
        m_stationName = std::move(stationName);
    }

    // Takes the machine's in-use marker for the gang's life. False, with `error` saying so, when
    // another updater holds it: no two updaters ever drive devices side by side.
    bool Open(std::string& error);

    // The first look: a place for every device attached, and a run started on each one that can
    // be had. In continuous mode a device that comes later is taken by Poll.
    std::vector<GangEvent> Start();
    // The runs that have ended since the last call, each logged, counted and told to the rig.
    // Cheap: call it whenever a page says its run ended.
    std::vector<GangEvent> Collect();
    // Continuous mode, once a poll interval: new places, and on every place without a run the
    // continuous-mode rules (a device just updated is left alone until it has gone; a new one,
    // or one whose run failed, is updated once it has stayed three polls).
    std::vector<GangEvent> Poll();
    // Stops every run going (a signal, or the window closed), waits for their workers and
    // returns their ends, as Collect would; every link is closed afterwards.
    std::vector<GangEvent> StopAll();
    // The end: closes the links a poll left open and lets the marker go. Every run must have
    // ended (Finished, or StopAll).
    void Close();

    // True while any run is going.
    bool Busy() const;
    // Nothing more will happen: without continuous mode once every run has ended; in continuous
    // mode once the rig has no device left to bring and every run has ended.
    bool Finished() const;

    const std::vector<GangPlace>& Places() const { return m_places; }
    // The run going at place `index`, null when none is.
    const CUpdateRun* RunAt(std::size_t index) const;
    int Updated() const;
    int Failed() const;
    int Stopped() const;
    bool LogFailed() const;
    // Places whose device was attached at the start but could not be had.
    int Unavailable() const { return m_nUnavailable; }
    Clock& PollClock() { return m_rig.PollClock(); }

  private:
    struct Bay;

    // The places of the devices attached now, found (and added) in enumeration order.
    std::vector<GangEvent> FindPlaces(std::vector<std::size_t>* attached);
    GangEvent StartRun(std::size_t index);

    DeviceRig& m_rig;
    const CUpdatePackage& m_package;
    CRunLog* m_pLog;
    CRunRecorder* m_pRecorder = nullptr;
    std::string m_stationName;
    const bool m_bContinuous;
    PageFor m_pageFor;
    CSharedInUseMarker m_marker;
    std::unique_ptr<InUseMarker::Hold> m_hold;  // the gang's own, for its life
    std::vector<std::unique_ptr<Bay>> m_bays;
    std::vector<GangPlace> m_places;  // one for each bay, same order
    std::vector<std::string> m_refused;
    int m_nUnavailable = 0;
};

}  // namespace tarv
