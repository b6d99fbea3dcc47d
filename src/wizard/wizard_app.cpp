#include "wizard/wizard_app.h"

#include <iostream>
#include <utility>

#include "platform/program.h"
#include "wizard/station_texts.h"

namespace tarv {

WizardApp::WizardApp(DeviceRig& rig, LoadOptions loadOptions)
    : m_rig(rig), m_loadOptions(std::move(loadOptions)) {}

int WizardApp::ExitStatus(int status) const {
    if (m_nEndSignal != 0) {
        return EXIT_SIGNAL_BASE + m_nEndSignal;
    }
    return m_station.LogFailed() || m_bRecordsLost ? EXIT_FATAL : status;
}

void WizardApp::SetRecorder(CRunRecorder* recorder, std::string stationName,
                            const std::string& startupError) {
    m_records.Use(recorder, std::move(stationName), startupError);
    m_station.SetRecorder(recorder, m_records.StationName());
}

void WizardApp::UnitEntered(std::string_view field) {
    constexpr std::string_view SPACE = " \t\r\n";
    const std::size_t first = field.find_first_not_of(SPACE);
    const std::string_view unit =
        first == std::string_view::npos
            ? std::string_view()
            : field.substr(first, field.find_last_not_of(SPACE) - first + 1);
    m_station.SetUnit(std::string(unit));
}

bool WizardApp::NoteEndSignal(int signal) {
    if (m_nEndSignal != 0) {
        return false;
    }
    m_nEndSignal = signal;
    return true;
}

std::optional<std::string> WizardApp::LogFailureBox(const std::string& error) const {
    std::string text = RunNotLoggedText(error);
    if (EndingBySignal()) {
        std::cerr << GetModuleDisplayName() << ": " << text << '\n';  // no box waits now
        return std::nullopt;
    }
    return text;
}

PackageVerdict WizardApp::OpenPackageOrSay() {
    PackageVerdict verdict = OpenUpdatePackage(m_package, m_loadOptions);
    if (!verdict.ok()) {
        ShowStandardBox(verdict.hint.empty() ? verdict.message
                                             : verdict.message + "\n" + verdict.hint);
        ReleasePackageBuffers();
    }
    return verdict;
}

int WizardApp::PageFailed() {
    SayPageNotShown();
    ReleasePackageBuffers();
    return EXIT_FATAL;
}

int WizardApp::Finish(int status) {
    ReleasePackageBuffers();
    // The rows still queued go in now, or count as lost, as a lost log line does.
    m_bRecordsLost = m_records.Finish() > 0;
    return ExitStatus(status);
}

int WizardApp::Run() {
    // The package is checked against its published digest, loaded and checked as a run would
    // check it before any page shows; a refusal ends the program. A package that fails the
    // checks would fail on every device, after its reset. A signal that comes meanwhile waits
    // for the first modal loop, which it ends at once.
    const PackageVerdict verdict = OpenPackageOrSay();
    if (!verdict.ok()) {
        return ExitStatus(EXIT_FATAL);
    }
    for (const bool welcome : {true, false}) {
        if (EndingBySignal()) {
            return Finish(0);
        }
        const PageEnd end = welcome ? ShowWelcome(verdict.welcomeText) : ShowStart();
        if (end == PageEnd::NotShown) {
            return PageFailed();
        }
        if (end != PageEnd::Next) {
            return Finish(0);
        }
    }
    // One progress page per device; a page that ends otherwise than for the next device ends
    // the program. The last page's run decides the status.
    int status = 0;
    while (!EndingBySignal()) {
        const ProgressEnd end = ShowProgress();
        if (!end.shown) {
            return PageFailed();
        }
        status = end.result == PageResult::Declined || end.run == RunOutcome::Declined ||
                         end.run == RunOutcome::Stopped
                     ? EXIT_FATAL
                     : 0;
        if (end.result != PageResult::NextDevice) {
            break;
        }
    }
    return Finish(status);
}

int WizardApp::RunGang() {
    const PackageVerdict verdict = OpenPackageOrSay();
    if (!verdict.ok()) {
        return ExitStatus(EXIT_FATAL);
    }
    int status = EXIT_FATAL;
    if (!EndingBySignal()) {
        const StationEnd end = ShowStationWindow();
        if (!end.shown) {
            return PageFailed();
        }
        if (!end.refusal.empty()) {
            ShowStandardBox(end.refusal);
        } else {
            status = end.status;
        }
    }
    return Finish(status);
}

}  // namespace tarv
