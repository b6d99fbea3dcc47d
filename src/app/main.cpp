// tarv-updater: the wizard.
//
//   tarv-updater [PACKAGE] [--gang] [--log FILE] [--db FILE | --no-db] [--station NAME]
//                [--ask-unit] [--simulate [SIMULATOR OPTIONS]]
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
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/end_signals.h"
#include "app/message_box.h"
#include "app/package_choice.h"
#include "app/sim_operator.h"
#include "app/update_app.h"
#include "app/window_trace.h"
#include "base/version.h"
#include "package/package.h"
#include "platform/program.h"
#include "rig/startup.h"
#include "rig/wizard_command_line.h"

namespace {

// Exit status of a command line that cannot be carried out, as CLI11 reports a wrong one.
constexpr int EXIT_USAGE = 2;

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

// Signals reach the application object once there is one; before, only a box of the start-up
// can be open, and a signal closes it. The first signal counts.
class CStartupSignals {
  public:
    void Attach(tarv::CUpdateApp& app) { m_pApp = &app; }
    void OnSignal(int signal) {
        if (m_pApp != nullptr) {
            m_pApp->OnEndSignal(signal);
            return;
        }
        m_nEarlySignal = m_nEarlySignal != 0 ? m_nEarlySignal : signal;
        if (auto* box = qobject_cast<QDialog*>(QApplication::activeModalWidget())) {
            box->reject();
        }
    }
    bool Came() const { return m_nEarlySignal != 0; }
    // The status of a start-up that ended with `status`: 128 + N once signal N came.
    int Status(int status) const {
        return m_nEarlySignal != 0 ? tarv::EXIT_SIGNAL_BASE + m_nEarlySignal : status;
    }

  private:
    tarv::CUpdateApp* m_pApp = nullptr;
    int m_nEarlySignal = 0;
};

// Parses the command line; a status to end with at once for --help, --version or a wrong one.
std::optional<int> ParseCommandLine(int argc, char** argv, tarv::WizardOptions& options) {
    CLI::App cli{"The Tarv firmware updater.", "tarv-updater"};
    cli.set_version_flag("--version", std::string("tarv-updater ") + tarv::PROGRAM_VERSION);
    tarv::AddWizardOptions(cli, options);
    try {
        cli.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return cli.exit(e) == 0 ? 0 : EXIT_USAGE;
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    // Before anything else, so that no signal finds the default action (an end without the
    // run's line or the status that says why), and no file opened later takes the place of a
    // closed standard stream.
    tarv::platform::OpenMissingStandardDescriptors();
    tarv::InstallEndSignalHandlers();

    tarv::WizardOptions options;
    if (const std::optional<int> status = ParseCommandLine(argc, argv, options)) {
        return *status;
    }
    g_previousMessageHandler = qInstallMessageHandler(&OnStartupMessage);
    QApplication application(argc, argv);
    qInstallMessageHandler(g_previousMessageHandler);
    tarv::TraceWindowsWhenAsked(application);
    CStartupSignals endSignals;
    const tarv::CEndSignalWatch signalWatch(
        [&endSignals](int signal) { endSignals.OnSignal(signal); });

    std::string error;
    const std::unique_ptr<tarv::CRunLog> log = tarv::OpenRunLogIfAsked(options.logPath, error);
    if (!error.empty()) {
        tarv::ShowStandardMessage(nullptr, error);
        return endSignals.Status(tarv::EXIT_FATAL);
    }
    const std::unique_ptr<tarv::DeviceRig> rig = tarv::MakeWizardRig(options, error);
    if (!rig) {
        std::cerr << tarv::GetModuleDisplayName() << ": " << error << '\n';
        return EXIT_USAGE;
    }
    const std::string package = tarv::ChoosePackage(
        options.packagePath, [] { return tarv::AskForPackage(nullptr); }, error);
    if (package.empty()) {
        if (!endSignals.Came()) {
            tarv::ShowStandardMessage(nullptr, error);
        }
        return endSignals.Status(tarv::EXIT_FATAL);
    }

    // A run database that cannot be had is the operator's first notice; the runs go on.
    const std::unique_ptr<tarv::CRunRecorder> recorder = tarv::MakeRecorder(options.records, error);

    tarv::CUpdateApp app(*rig, tarv::WizardLoadOptions(package, options, *rig));
    app.SetRunLog(log.get());
    app.SetRecorder(recorder.get(), tarv::StationName(options.records), error);
    app.SetAskUnit(options.askUnit);
    endSignals.Attach(app);
    const std::unique_ptr<tarv::CSimOperator> simOperator = tarv::StartDemo<tarv::CSimOperator>(
        options, *rig, [](int ms, std::function<void()> task) { QTimer::singleShot(ms, task); });
    const int status = options.gang ? app.RunGang() : app.Run();
    tarv::SayRigProblems(*rig);
    return status;
}
