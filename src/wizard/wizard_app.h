// The wizard's flow without a toolkit: the package opened (or why not), the pages one after
// another, the station window of gang mode, the exit status, and the end by a signal.
//
// Read this header first. `Run` loads the package (a refusal shows its message and ends with
// status 1 before any page), then shows the welcome page, the start page and a progress page for
// each device, in a loop at the top level, so that continuous mode over any number of devices
// does not grow the stack. Ending any page by Cancel, Quit, Esc or the close box ends the
// program; so does a signal (on Windows, the end of the session, as SIGHUP). Each toolkit's
// application object derives from WizardApp and shows what it is asked to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "package/package.h"
#include "station/device_rig.h"
#include "station/package_gate.h"
#include "station/run_log.h"
#include "station/station.h"
#include "wizard/progress_model.h"
#include "wizard/run_records.h"

namespace tarv {

// Exit status of the program after a package failure, a declined or stopped run, a page that
// could not be shown, or a log line or a run database record that could not be written.
inline constexpr int EXIT_FATAL = 1;
// Exit status after signal N: EXIT_SIGNAL_BASE + N, as a shell reports a process it killed.
inline constexpr int EXIT_SIGNAL_BASE = 128;

class WizardApp {
  public:
    // `rig` holds the device link and the clock of the runs; it must outlive the application.
    WizardApp(DeviceRig& rig, LoadOptions loadOptions);
    virtual ~WizardApp() = default;
    WizardApp(const WizardApp&) = delete;
    WizardApp& operator=(const WizardApp&) = delete;

    // Returns the exit status: 0 at a normal end; 1 after a package failure, when the user
    // declined to update a device that already has the package's versions, when the last run
    // was stopped, when a page could not be shown, or when a run's line could not be written to
    // the log or its row to the run database; 128 + N after signal N.
    int Run();
    // `--gang`: loads the package as Run does, then shows the station window, which updates
    // every device that arrives, each at its own place, until it is closed. Returns 0 when no
    // run failed and every line reached the log and every row the database; 1 otherwise, when the
    // package was refused, or when the window could not start (another updater is running: said in
    // a box, before any device is touched); 128 + N after signal N.
    int RunGang();

    // The process was asked to end by `signal`: true the first time, when the caller then stops
    // the runs and closes every page and box. The first signal counts.
    bool NoteEndSignal(int signal);
    bool EndingBySignal() const { return m_nEndSignal != 0; }

    // A run's line did not go out: the text of the box that says so, or none once the process
    // is ending by a signal, when it is said on stderr instead (nobody is there to answer). The
    // exit status is then 1.
    std::optional<std::string> LogFailureBox(const std::string& error) const;

    // Frees the package's buffers; safe to call any number of times.
    void ReleasePackageBuffers() { m_package.ReleasePackageBuffers(); }

    // --log: every run's line goes to `log` (null: no log), which must outlive the application.
    void SetRunLog(CRunLog* log) {
        m_pLog = log;
        m_station.SetLog(log);
    }

    // The run database (null `recorder`: none), which must outlive the application, and the
    // station's name in its rows; `startupError` says why there is none though one was asked
    // for, the operator's first notice. Every run's row goes there, the pages' and the station
    // window's, and the end waits for the rows still queued.
    void SetRecorder(CRunRecorder* recorder, std::string stationName,
                     const std::string& startupError);
    RunRecords& Records() { return m_records; }

    // --ask-unit: the start page asks for the unit's id (a scanned label).
    void SetAskUnit(bool ask) { m_bAskUnit = ask; }
    bool AskUnit() const { return m_bAskUnit; }
    // Start was pressed with `field` in the Unit field: the next run's unit, the scanner's line
    // end and spaces around it left out. An empty field gives none (the device's serial number
    // is recorded, or nothing).
    void UnitEntered(std::string_view field);

    // Discovery, the runs, their lines in the log and continuous mode's poll, for every page.
    CStation& Station() { return m_station; }

    CUpdatePackage m_package;
    bool m_bContinuousMode = false;  // set on the start page, read by every progress page

  protected:
    // How the welcome or the start page ended.
    enum class PageEnd { Next, Cancel, NotShown };
    // How a progress page ended, and its run.
    struct ProgressEnd {
        bool shown = true;
        PageResult result = PageResult::Quit;
        RunOutcome run = RunOutcome::Running;
    };
    // How the station window ended: its exit status, or why it did not start.
    struct StationEnd {
        bool shown = true;
        std::string refusal;  // set when it could not start
        int status = EXIT_FATAL;
    };

    // The toolkit's part: each shows its page or window and waits until it ends.
    virtual PageEnd ShowWelcome(const std::string& welcomeText) = 0;
    virtual PageEnd ShowStart() = 0;
    virtual ProgressEnd ShowProgress() = 0;
    virtual StationEnd ShowStationWindow() = 0;
    // The standard box (warning icon), on no page.
    virtual void ShowStandardBox(const std::string& text) = 0;
    // A page the system could not make: says why.
    virtual void SayPageNotShown() {}

    // The exit status for `status` as things stand: 128 + N once signal N has come, else 1 once
    // a log line could not be written or the end found rows not in the run database.
    int ExitStatus(int status) const;

    DeviceRig& m_rig;
    CRunLog* m_pLog = nullptr;

  private:
    // Opens and checks the package (OpenUpdatePackage). A refusal is shown in the standard box,
    // its hint on the line below, and the package's buffers are freed.
    PackageVerdict OpenPackageOrSay();
    int PageFailed();
    // Ends Run with `status` after the pages.
    int Finish(int status);

    LoadOptions m_loadOptions;
    CStation m_station{m_rig, m_package, nullptr};
    RunRecords m_records;
    bool m_bAskUnit = false;
    bool m_bRecordsLost = false;
    int m_nEndSignal = 0;
};

}  // namespace tarv
