// tarv-updater.exe: the wizard, on Windows.
//
//   tarv-updater [PACKAGE] [--log FILE] [--simulate [SIMULATOR OPTIONS]]
//
// Without PACKAGE the package is the one beside the executable, else the one in the current
// folder, else the one the user picks in a file dialog; its release notes are beside it. With
// --simulate the device simulator takes the real device's place: the demo, in which the device
// is plugged in a few seconds after the start. --gang, the Qt wizard's station window, is not
// here yet: it is refused with a box.

// windows.h first: commctrl.h needs its types.
#include <windows.h>
//
#include <CLI/CLI.hpp>
#include <commctrl.h>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/version.h"
#include "package/package.h"
#include "platform/program.h"
#include "rig/sim_command_line.h"
#include "rig/sim_rig.h"
#include "winapp/console.h"
#include "winapp/message_box.h"
#include "winapp/package_choice.h"
#include "winapp/sim_operator.h"
#include "winapp/update_app.h"
#include "winapp/window_trace.h"

namespace {

constexpr char MSG_NO_GANG[] =
    "The station window for several devices at once (--gang) is not in the Windows version of "
    "the updater yet. Start the updater without --gang to update one device after another.";

// Exit status of a command line that cannot be carried out, as CLI11 reports a wrong one.
constexpr int EXIT_USAGE = 2;

// The demo's device arrives a little after the start, as if plugged in by the user: a thread
// timer (which fires in whichever page's modal loop runs by then) without a context of its own.
struct DemoPlugIn {
    tarv::DeviceRig* rig = nullptr;
    tarv::CSimOperator* simOperator = nullptr;
};
DemoPlugIn g_plugIn;

void CALLBACK PlugInDemoDevice(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    g_plugIn.rig->Attach();
    if (g_plugIn.simOperator != nullptr) {
        g_plugIn.simOperator->DevicePluggedIn();
    }
}

}  // namespace

int main(int argc, char** argv) {
    tarv::platform::OpenMissingStandardDescriptors();
    tarv::UseParentConsoleForMissingStreams();

    CLI::App cli{"The Tarv firmware updater.", "tarv-updater"};
    // Options start with a dash, as on Linux: a path like /tmp/x is a package here too.
    cli.allow_windows_style_options(false);
    cli.set_version_flag("--version", std::string("tarv-updater ") + tarv::PROGRAM_VERSION);
    std::string packagePath;
    bool simulate = false;
    tarv::SimOptions sim;
    int plugInMs = 3000;
    cli.add_option("PACKAGE", packagePath,
                   "The package (default: TarvUpdate.Bin beside the program, else in the current "
                   "folder, else one chosen in a file dialog)");
    std::string logPath;
    cli.add_option("--log", logPath, "Append one JSON line per run to this file")
        ->check([](const std::string& path) {
            return path.empty() ? std::string("--log needs a file name") : std::string();
        });
    bool gang = false;
    CLI::Option* gangFlag = cli.add_flag(
        "--gang", gang, "Update every device that arrives at once (not on Windows yet)");
    CLI::Option* simulateFlag = tarv::AddSimulatorOptions(cli, simulate, sim);
    cli.get_option("--sim-ports")->needs(gangFlag);
    cli.add_option("--sim-plug-in", plugInMs,
                   "Milliseconds until the simulated device is plugged in")
        ->check(CLI::Range(0, 600000))
        ->needs(simulateFlag);
    // For tests of the real program: the simulated operator goes through the first two pages.
    // Hidden from the help: nothing for a user.
    bool simStart = false;
    cli.add_flag("--sim-start", simStart, "The simulated operator presses Next and Start")
        ->needs(simulateFlag)
        ->excludes(gangFlag)
        ->group("");
    // The system's command line in UTF-8: the C runtime's argv would be in the code page.
    const std::vector<std::string> arguments = tarv::platform::CommandLineArguments(argc, argv);
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments) {
        pointers.push_back(argument.c_str());
    }
    try {
        cli.parse(static_cast<int>(pointers.size()), pointers.data());
    } catch (const CLI::ParseError& e) {
        return cli.exit(e) == 0 ? 0 : EXIT_USAGE;
    }

    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX),
                                        ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    tarv::TraceWindowsWhenAsked();

    if (gang) {
        tarv::ShowStandardMessage(nullptr, MSG_NO_GANG);
        return EXIT_USAGE;
    }

    // A log that cannot be written is said at once, before any device is touched.
    std::unique_ptr<tarv::CRunLog> log;
    if (!logPath.empty()) {
        std::string error;
        log = tarv::CRunLog::Open(logPath, error);
        if (!log) {
            tarv::ShowStandardMessage(nullptr, error);
            return tarv::EXIT_FATAL;
        }
    }

    std::unique_ptr<tarv::DeviceRig> rig;
    if (simulate) {
        sim.startUnplugged = plugInMs > 0;
        std::string error;
        rig = tarv::MakeSimRig(sim, error);
        if (!rig) {
            std::cerr << tarv::GetModuleDisplayName() << ": " << error << '\n';
            return EXIT_USAGE;
        }
    } else {
        rig = tarv::MakeHardwareRig();
    }
    if (packagePath.empty()) {
        const std::string besideProgram = tarv::GetModuleDirectory();
        const std::string here = tarv::platform::CurrentDirectory();
        if (std::optional<std::string> found = tarv::FindPackageNearby(besideProgram, here)) {
            packagePath = *found;
        } else if (std::optional<std::string> chosen = tarv::AskForPackage(nullptr)) {
            packagePath = *chosen;
        } else {
            tarv::ShowStandardMessage(nullptr, std::string(tarv::MSG_OPEN_PACKAGE_FAILED) + "\n" +
                                                   tarv::NoPackageChosenHint(besideProgram, here));
            return tarv::EXIT_FATAL;
        }
    }
    tarv::LoadOptions load = tarv::LoadOptionsFor(packagePath);
    load.clock = &rig->RunClock();

    tarv::CUpdateApp app(*rig, load);
    app.SetRunLog(log.get());
    std::unique_ptr<tarv::CSimOperator> simOperator;
    if (simStart) {
        simOperator = std::make_unique<tarv::CSimOperator>(sim.devices > 0);
        if (plugInMs == 0) {
            simOperator->DevicePluggedIn();
        }
    }
    if (simulate && plugInMs > 0) {
        g_plugIn = DemoPlugIn{rig.get(), simOperator.get()};
        SetTimer(nullptr, 0, static_cast<UINT>(plugInMs), &PlugInDemoDevice);
    }
    const int status = app.Run();
    if (simulate) {
        for (const std::string& problem : rig->Finish()) {
            std::cerr << tarv::GetModuleDisplayName() << ": " << problem << '\n';
        }
    }
    return status;
}
