// What every front end does before its first page or run: the run log opened (a log that cannot
// be written is said before any device is touched), the rig made (the simulator or the real
// device) and, for the wizards, the package found. Each step returns what it made, or says why
// not in `error`; the front end says it in its own way and ends with its own status.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "package/package.h"
#include "rig/sim_rig.h"
#include "rig/wizard_command_line.h"
#include "station/device_rig.h"
#include "station/run_log.h"

namespace tarv {

// --log FILE: the log every run's line goes to. Null without a path (`error` empty), or with
// `error` when the file cannot be written.
std::unique_ptr<CRunLog> OpenRunLogIfAsked(const std::string& path, std::string& error);

// The simulator as `sim` says when `simulate`, else the real device. Null, with `error`, when the
// simulator's options cannot be carried out (a usage error).
std::unique_ptr<DeviceRig> MakeRig(bool simulate, const SimOptions& sim, std::string& error);

// The wizards' rig: as MakeRig, with the demo's device plugged in only a while after the start
// (DemoPlugsInLater), except for a gang, whose row of devices is there from the start.
std::unique_ptr<DeviceRig> MakeWizardRig(const WizardOptions& options, std::string& error);
bool DemoPlugsInLater(const WizardOptions& options);

// The demo's device on the bus (--sim-plug-in): `pluggedIn` is called at once when it is there
// from the start; with a later plug-in, `later` (the toolkit's one-shot timer) is asked to run,
// after `options.plugInMs`, the rig's Attach and then `pluggedIn`. `rig` must outlive the timer.
using OneShotTimer = std::function<void(int ms, std::function<void()> task)>;
void ScheduleDemoPlugIn(const WizardOptions& options, DeviceRig& rig, const OneShotTimer& later,
                        std::function<void()> pluggedIn);

// The demo: the toolkit's simulated operator of --sim-start (null without it), made from whether
// continuous mode is to be ticked, and told by ScheduleDemoPlugIn when the device is on the bus.
template <class Operator>
std::unique_ptr<Operator> StartDemo(const WizardOptions& options, DeviceRig& rig,
                                    const OneShotTimer& later) {
    std::unique_ptr<Operator> simOperator;
    if (options.simStart) {
        simOperator = std::make_unique<Operator>(options.sim.devices > 0);
    }
    ScheduleDemoPlugIn(options, rig, later, [pOperator = simOperator.get()] {
        if (pOperator != nullptr) {
            pOperator->DevicePluggedIn();
        }
    });
    return simOperator;
}

// The wizards' package: `given` when there is one, else TarvUpdate.Bin beside the program, else
// in the current folder, else what `ask` returns (the file dialog). Empty after the dialog's
// Cancel, with `refusal` the box's text: "Open updata file faile !" and where it looked.
std::string ChoosePackage(const std::string& given,
                          const std::function<std::optional<std::string>()>& ask,
                          std::string& refusal);

// How the wizards load `path`: its release notes beside it, in `options`' code page, and the
// map's scramble table from the runs' clock.
LoadOptions WizardLoadOptions(const std::string& path, const WizardOptions& options,
                              DeviceRig& rig);

// At the end, with the link closed: what went wrong on the rig's side (the simulator checks its
// devices), each on stderr after the program's name. Nothing for the real device.
void SayRigProblems(DeviceRig& rig);

}  // namespace tarv
