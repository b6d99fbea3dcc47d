// tarv-updater.exe: the wizard, on Windows.
//
//   tarv-updater [PACKAGE] [--gang] [--log FILE] [--db FILE | --no-db] [--station NAME]
//                [--ask-unit] [--simulate [SIMULATOR OPTIONS]]
//
// Without PACKAGE the package is the one beside the executable, else the one in the current
// folder, else the one the user picks in a file dialog; its release notes are beside it. With
// --simulate the device simulator takes the real device's place: the demo, in which the device
// is plugged in a few seconds after the start. With --gang one window updates every device that
// arrives, each at its own USB port (with --simulate: --sim-ports of them, there from the
// start).

// windows.h first: commctrl.h needs its types.
#include <windows.h>
//
#include <CLI/CLI.hpp>
#include <commctrl.h>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/version.h"
#include "package/package.h"
#include "platform/program.h"
#include "rig/startup.h"
#include "rig/wizard_command_line.h"
#include "winapp/console.h"
#include "winapp/message_box.h"
#include "winapp/package_choice.h"
#include "winapp/sim_operator.h"
#include "winapp/update_app.h"
#include "winapp/window_trace.h"

namespace {

// Exit status of a command line that cannot be carried out, as CLI11 reports a wrong one.
constexpr int EXIT_USAGE = 2;

// The demo's device arrives a little after the start, as if plugged in by the user: a thread
// timer (which fires in whichever page's modal loop runs by then) without a context of its own.
std::function<void()> g_plugIn;

void CALLBACK PlugInDemoDevice(HWND, UINT, UINT_PTR timer, DWORD) {
    KillTimer(nullptr, timer);
    g_plugIn();
}

void PlugInLater(int ms, std::function<void()> task) {
    g_plugIn = std::move(task);
    SetTimer(nullptr, 0, static_cast<UINT>(ms), &PlugInDemoDevice);
}

// What the command line's parser or the simulator's options have to say, in a box: a warning
// for a command line that cannot be carried out, plain for --help and --version.
void SayWithoutConsole(std::string text, bool problem) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.pop_back();
    }
    if (problem) {
        tarv::ShowStandardMessage(nullptr, text);
    } else {
        tarv::ShowPageMessage(nullptr, text);
    }
}

// Parses the command line; a status to end with at once for --help, --version or a wrong one.
// `streamsReachSomeone`: else what the parser has to say goes in a box.
std::optional<int> ParseCommandLine(int argc, char** argv, bool streamsReachSomeone,
                                    tarv::WizardOptions& options) {
    CLI::App cli{"The Tarv firmware updater.", "tarv-updater"};
    // Options start with a dash, as on Linux: a path like /tmp/x is a package here too.
    cli.allow_windows_style_options(false);
    cli.set_version_flag("--version", std::string("tarv-updater ") + tarv::PROGRAM_VERSION);
    tarv::AddWizardOptions(cli, options);
    // The system's command line in UTF-8: the C runtime's argv would be in the code page.
    const std::vector<std::string> arguments = tarv::platform::CommandLineArguments(argc, argv);
    std::vector<const char*> pointers;
    for (const std::string& argument : arguments) {
        pointers.push_back(argument.c_str());
    }
    try {
        cli.parse(static_cast<int>(pointers.size()), pointers.data());
    } catch (const CLI::ParseError& e) {
        if (streamsReachSomeone) {
            return cli.exit(e) == 0 ? 0 : EXIT_USAGE;
        }
        // Started from the desktop (two files dropped on the program, a shortcut with a wrong
        // option): nobody would read a console's text, and the program would just not come up.
        std::ostringstream out;
        std::ostringstream error;
        const int status = cli.exit(e, out, error);
        if (status == 0) {
            SayWithoutConsole(out.str() + error.str(), false);
            return 0;
        }
        // The parser's advice to run with --help means nothing to someone at the desktop.
        SayWithoutConsole(std::string(e.what()) + "\n" + tarv::GetModuleDisplayName() +
                              " takes one update package, or none: then it looks for " +
                              tarv::PACKAGE_FILE_NAME +
                              " beside itself and in the current folder, and else asks for one.",
                          true);
        return EXIT_USAGE;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    tarv::platform::OpenMissingStandardDescriptors();
    const bool streamsReachSomeone = tarv::UseParentConsoleForMissingStreams();
    // The list is the station window's (--gang).
    constexpr DWORD CONTROL_CLASSES =
        ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS | ICC_LISTVIEW_CLASSES;
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), CONTROL_CLASSES};
    InitCommonControlsEx(&controls);
    tarv::TraceWindowsWhenAsked();

    tarv::WizardOptions options;
    if (const std::optional<int> status =
            ParseCommandLine(argc, argv, streamsReachSomeone, options)) {
        return *status;
    }
    std::string error;
    const std::unique_ptr<tarv::CRunLog> log = tarv::OpenRunLogIfAsked(options.logPath, error);
    if (!error.empty()) {
        tarv::ShowStandardMessage(nullptr, error);
        return tarv::EXIT_FATAL;
    }
    const std::unique_ptr<tarv::DeviceRig> rig = tarv::MakeWizardRig(options, error);
    if (!rig) {
        if (streamsReachSomeone) {
            std::cerr << tarv::GetModuleDisplayName() << ": " << error << '\n';
        } else {
            SayWithoutConsole(error, true);
        }
        return EXIT_USAGE;
    }
    const std::string package = tarv::ChoosePackage(
        options.packagePath, [] { return tarv::AskForPackage(nullptr); }, error);
    if (package.empty()) {
        tarv::ShowStandardMessage(nullptr, error);
        return tarv::EXIT_FATAL;
    }

    // A run database that cannot be had is the operator's first notice; the runs go on.
    const std::unique_ptr<tarv::CRunRecorder> recorder = tarv::MakeRecorder(options.records, error);

    tarv::CUpdateApp app(*rig, tarv::WizardLoadOptions(package, options, *rig));
    app.SetRunLog(log.get());
    app.SetRecorder(recorder.get(), tarv::StationName(options.records), error);
    app.SetAskUnit(options.askUnit);
    const std::unique_ptr<tarv::CSimOperator> simOperator =
        tarv::StartDemo<tarv::CSimOperator>(options, *rig, &PlugInLater);
    const int status = options.gang ? app.RunGang() : app.Run();
    tarv::SayRigProblems(*rig);
    return status;
}
