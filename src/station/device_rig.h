// Where a station finds its devices: the real ones, or the simulator. The program's assembly
// (rig/) makes one from the command line; the station only uses it.
//
// A rig owns the transport, the in-use marker, the clock the runs use and the one device link.
// The simulated rig also plays the operator of continuous mode (unplugging a device after its
// run and plugging in the next) and checks the devices at the end; the real one does neither.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "platform/sleep_inhibitor.h"
#include "link/hid_link.h"

namespace tarv {

class DeviceRig {
  public:
    virtual ~DeviceRig() = default;

    // The link of the single-device flow.
    virtual CHidLink& Link() = 0;
    // What the link stands on, for a station that opens a link per device.
    virtual HidTransport& Transport() = 0;
    virtual InUseMarker& Marker() = 0;
    // The clock of the runs.
    virtual Clock& RunClock() = 0;
    // The clock of continuous mode's wait between runs: the runs' own, except where nothing on
    // that clock can happen (a simulator on a virtual clock without its operator), where a poll
    // waits in real time, so that waiting for a person costs no CPU.
    virtual Clock& PollClock() { return RunClock(); }
    // What keeps the machine awake while a run writes the device: the system's hold for the real
    // device, nothing for a simulated one.
    virtual SleepInhibitor& Inhibitor() { return m_noInhibitor; }

    // A run on the device at `place` has started.
    virtual void OnRunStarted(const std::string& place) { (void)place; }
    // Continuous mode: a run on the device at `place` has ended.
    virtual void OnRunEnded(const std::string& place) { (void)place; }
    // Continuous mode: once before each poll for the next device.
    virtual void OnPoll() {}
    // True when nothing more will come: the program ends as if interrupted.
    virtual bool AllDone() const { return false; }

    // Demo: plugs in the first device, which the rig was told to keep unplugged at the start.
    virtual void Attach() {}

    // At the end, with the link closed: keeps what is to be kept and returns what went wrong on
    // the rig's side, empty when nothing did.
    virtual std::vector<std::string> Finish() { return {}; }

  private:
    NoInhibitor m_noInhibitor;
};

}  // namespace tarv
