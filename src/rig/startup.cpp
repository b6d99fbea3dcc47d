/*
 * Runs the steps the front ends take before their first page or run. Each step makes one thing
 * from options that are already parsed: the run log, the rig, the chosen package or the load
 * settings. A failure comes back through an out-parameter rather than ending the program. The demo
 * helpers use --simulate, --sim-plug-in and --gang to decide whether the simulated device is
 * present from the start or is attached later by a timer.
 */
#include "rig/startup.h"

#include <iostream>

#include "package/messages.h"
#include "package/package_search.h"
#include "platform/program.h"
#include "rig/hardware_rig.h"

namespace tarv {

std::unique_ptr<CRunLog> OpenRunLogIfAsked(const std::string& path, std::string& error) {
    // Cleared first so that a caller reusing one string sees no earlier error when the null result
    // only means there was no --log.
    error.clear();
    if (path.empty()) {
        return nullptr;
    }
    return CRunLog::Open(path, error);
}

std::unique_ptr<DeviceRig> MakeRig(bool simulate, const SimOptions& sim, std::string& error) {
    if (!simulate) {
        return MakeHardwareRig();
    }
    return MakeSimRig(sim, error);
}

bool DemoPlugsInLater(const WizardOptions& options) {
    return options.simulate && options.plugInMs > 0 && !options.gang;
}

void ScheduleDemoPlugIn(const WizardOptions& options, DeviceRig& rig, const OneShotTimer& later,
                        std::function<void()> pluggedIn) {
    // A zero delay calls `pluggedIn` at once. With a delay but no simulation, or with --gang,
    // neither branch runs and `pluggedIn` is not called.
    if (options.plugInMs == 0) {
        pluggedIn();
    } else if (DemoPlugsInLater(options)) {
        later(options.plugInMs, [&rig, pluggedIn = std::move(pluggedIn)] {
            rig.Attach();
            pluggedIn();
        });
    }
}

std::unique_ptr<DeviceRig> MakeWizardRig(const WizardOptions& options, std::string& error) {
    SimOptions sim = options.sim;
    // The device starts unplugged exactly when ScheduleDemoPlugIn will Attach it later, because
    // both ask DemoPlugsInLater.
    sim.startUnplugged = DemoPlugsInLater(options);
    return MakeRig(options.simulate, sim, error);
}

std::string ChoosePackage(const std::string& given,
                          const std::function<std::optional<std::string>()>& ask,
                          std::string& refusal) {
    refusal.clear();
    if (!given.empty()) {
        return given;
    }
    const std::string besideProgram = GetModuleDirectory();
    const std::string here = platform::CurrentDirectory();
    if (std::optional<std::string> found = FindPackageNearby(besideProgram, here)) {
        return *found;
    }
    if (std::optional<std::string> chosen = ask()) {
        return *chosen;
    }
    refusal =
        std::string(MSG_OPEN_PACKAGE_FAILED) + "\n" + NoPackageChosenHint(besideProgram, here);
    return {};
}

LoadOptions WizardLoadOptions(const std::string& path, const WizardOptions& options,
                              DeviceRig& rig) {
    LoadOptions load = LoadOptionsFor(path);
    load.clock = &rig.RunClock();
    load.notesCodePage = options.notesCodePage;
    return load;
}

void SayRigProblems(DeviceRig& rig) {
    for (const std::string& problem : rig.Finish()) {
        std::cerr << GetModuleDisplayName() << ": " << problem << '\n';
    }
}

}  // namespace tarv
