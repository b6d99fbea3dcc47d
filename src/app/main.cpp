// tarv-updater: the wizard.
//
//   tarv-updater [PACKAGE] [--gang] [--log FILE] [--simulate [SIMULATOR OPTIONS]]
//
// Without PACKAGE the package is the one beside the executable, else the one in the current
// folder, else the one the user picks in a file dialog; its release notes are beside it. With
// --simulate the device simulator takes the real device's place: the demo, in which the device
// is plugged in a few seconds after the start. With --gang one window updates every device that
// arrives, each at its own USB port, instead of the pages.
//
// SIGINT, SIGTERM and SIGHUP stop a running run (its line still goes to the log) and end the
// program with status 128 + the signal's number.
#include <CLI/CLI.hpp>
#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "app/end_signals.h"
#include "app/message_box.h"
#include "app/package_choice.h"
#include "app/sim_operator.h"
#include "app/update_app.h"
#include "app/window_trace.h"
#include "base/version.h"
#include "package/package.h"
#include "platform/program.h"
#include "rig/hardware_rig.h"
#include "rig/wizard_command_line.h"

namespace {

QtMessageHandler g_previousMessageHandler = nullptr;

// While the application object is made. A display that cannot be opened (none there, or an X
// server that refuses the connection) is a fatal message to Qt, which then aborts: a core dump
// for what is no crash. Say it and end with status 1 instead.
void OnStartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtFatalMsg) {
        if (g_previousMessageHandler != nullptr) {
            g_previousMessageHandler(type, context, text);
        } else {
            std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
        }
        return;
    }
    std::fprintf(stderr, "%s: cannot start the user interface: %s\n",
                 tarv::GetModuleDisplayName().c_str(), qPrintable(text));
    std::_Exit(tarv::EXIT_FATAL);
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything else, so that no signal finds the default action (an end without the
    // run's line or the status that says why), and no file opened later takes the place of a
    // closed standard stream.
    tarv::platform::OpenMissingStandardDescriptors();
    tarv::InstallEndSignalHandlers();

    CLI::App cli{"The Tarv firmware updater.", "tarv-updater"};
    cli.set_version_flag("--version", std::string("tarv-updater ") + tarv::PROGRAM_VERSION);
    tarv::WizardOptions options;
    tarv::AddWizardOptions(cli, options);
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return cli.exit(e) == 0 ? 0 : 2;
    }

    g_previousMessageHandler = qInstallMessageHandler(&OnStartupMessage);
    QApplication application(argc, argv);
    qInstallMessageHandler(g_previousMessageHandler);
    tarv::TraceWindowsWhenAsked(application);
    // Signals reach the application object once there is one; before, only the box below can
    // be open, and a signal closes it.
    tarv::CUpdateApp* pApp = nullptr;
    int earlySignal = 0;
    const tarv::CEndSignalWatch signalWatch([&pApp, &earlySignal](int signal) {
        if (pApp != nullptr) {
            pApp->OnEndSignal(signal);
            return;
        }
        earlySignal = earlySignal != 0 ? earlySignal : signal;
        if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            box->reject();
        }
    });

    // A log that cannot be written is said at once, before any device is touched.
    std::unique_ptr<tarv::CRunLog> log;
    if (!options.logPath.empty()) {
        std::string error;
        log = tarv::CRunLog::Open(options.logPath, error);
        if (!log) {
            tarv::ShowStandardMessage(nullptr, error);
            return earlySignal != 0 ? tarv::EXIT_SIGNAL_BASE + earlySignal : 1;
        }
    }

    std::unique_ptr<tarv::DeviceRig> rig;
    if (options.simulate) {
        // A gang's row of devices is there from the start.
        options.sim.startUnplugged = options.plugInMs > 0 && !options.gang;
        std::string error;
        rig = tarv::MakeSimRig(options.sim, error);
        if (!rig) {
            std::cerr << tarv::GetModuleDisplayName() << ": " << error << '\n';
            return 2;
        }
    } else {
        rig = tarv::MakeHardwareRig();
    }
    if (options.packagePath.empty()) {
        const std::string besideProgram = tarv::GetModuleDirectory();
        const std::string here = tarv::platform::CurrentDirectory();
        if (std::optional<std::string> found = tarv::FindPackageNearby(besideProgram, here)) {
            options.packagePath = *found;
        } else if (std::optional<std::string> chosen = tarv::AskForPackage(nullptr)) {
            options.packagePath = *chosen;
        } else {
            if (earlySignal == 0) {
                tarv::ShowStandardMessage(nullptr,
                                          std::string(tarv::MSG_OPEN_PACKAGE_FAILED) + "\n" +
                                              tarv::NoPackageChosenHint(besideProgram, here));
            }
            return earlySignal != 0 ? tarv::EXIT_SIGNAL_BASE + earlySignal : tarv::EXIT_FATAL;
        }
    }
    tarv::LoadOptions load = tarv::LoadOptionsFor(options.packagePath);
    load.clock = &rig->RunClock();
    load.notesCodePage = options.notesCodePage;

    tarv::CUpdateApp app(*rig, load);
    app.SetRunLog(log.get());
    pApp = &app;
    std::unique_ptr<tarv::CSimOperator> simOperator;
    if (options.simStart) {
        simOperator = std::make_unique<tarv::CSimOperator>(options.sim.devices > 0);
        if (options.plugInMs == 0) {
            simOperator->DevicePluggedIn();
        }
    }
    if (options.simulate && options.plugInMs > 0 && !options.gang) {
        // The demo's device arrives a little after the start, as if plugged in by the user.
        QTimer::singleShot(options.plugInMs, [&rig, &simOperator] {
            rig->Attach();
            if (simOperator) {
                simOperator->DevicePluggedIn();
            }
        });
    }
    const int status = options.gang ? app.RunGang() : app.Run();
    if (options.simulate) {
        for (const std::string& problem : rig->Finish()) {
            std::cerr << tarv::GetModuleDisplayName() << ": " << problem << '\n';
        }
    }
    return status;
}
