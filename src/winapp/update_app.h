// The application object: owns the loaded package and the continuous-mode flag, and runs the
// pages one after another, or the station window of gang mode.
//
// Read this header first. `Run` is the start routine: it loads the package (a refusal shows its
// message and ends with status 1 before any page), then shows the welcome page, the start page
// and a progress page for each device, each a modal dialog, in a loop at the top level, so that
// continuous mode over any number of devices does not grow the stack. Ending any page by
// Cancel, Quit, Esc or the close box ends the program, and so does the end of the session.
#pragma once

// windows.h first, for HWND and HICON.
#include <windows.h>
//
#include <string>

#include "package/package.h"
#include "platform/stop_signals.h"
#include "station/device_rig.h"
#include "station/station.h"
#include "station/package_gate.h"
#include "station/run_log.h"

namespace tarv {

class CUpdateApp {
  public:
    // `rig` holds the device link and the clock of the runs; it must outlive the application.
    CUpdateApp(DeviceRig& rig, LoadOptions loadOptions);

    // Returns the exit status: 0 at a normal end; 1 after a package failure, when the user
    // declined to update a device that already has the package's versions, when the last run
    // was stopped, when a page could not be shown, or when a run's line could not be written to
    // the log; 128 + 1 when Windows ended the session (as SIGHUP, a closed terminal, on Linux).
    int Run();

    // `--gang`: loads the package as Run does, then shows the station window, which updates
    // every device that arrives, each at its own place, until it is closed. Returns 0 when no
    // run failed and every line reached the log; 1 otherwise, when the package was refused, or
    // when another updater is running (said in a box, before any device is touched); 128 + 1
    // when Windows ended the session.
    int RunGang();

    // A run's line did not go out: says so in a box on `page`, or on stderr once the session
    // ends. The exit status is then 1, unless the session ended.
    void ReportLogFailure(HWND page, const std::string& error);

    // WM_ENDSESSION: the pages stop their runs and close, and Run returns 128 + 1.
    void NoteSessionEnd() { m_nEndSignal = platform::STOP_HANG_UP; }
    bool EndingSession() const { return m_nEndSignal != 0; }
    // Once the runs are stopped and logged and the windows closed: frees the package, flushes
    // the standard streams and ends the process with 128 + 1.
    [[noreturn]] void EndProcessForSession();

    // Frees the package's buffers; safe to call any number of times.
    void ReleasePackageBuffers() { m_package.ReleasePackageBuffers(); }

    // --log: every run's line goes to `log` (null: no log), which must outlive the application.
    void SetRunLog(CRunLog* log) {
        m_pLog = log;
        m_station.SetLog(log);
    }

    // Discovery, the runs, their lines in the log and continuous mode's poll, for every page.
    CStation& Station() { return m_station; }
    // The program's icon at the title bar's two sizes, for the pages.
    HICON BigIcon() const { return m_hBigIcon; }
    HICON SmallIcon() const { return m_hSmallIcon; }

    CUpdatePackage m_package;
    bool m_bContinuousMode = false;  // set on the start page, read by every progress page

  private:
    // Opens and checks the package (OpenUpdatePackage). A refusal is shown in the standard box,
    // its hint on the line below, and the package's buffers are freed; the caller then ends with
    // EXIT_FATAL.
    PackageVerdict OpenPackageOrSay();
    // The exit status for `status` as things stand: 128 + 1 once the session ended, else 1 once
    // a log line could not be written.
    int ExitStatus(int status) const;
    // A page the system could not make: said, and the program ends.
    int PageFailed();

    DeviceRig& m_rig;
    LoadOptions m_loadOptions;
    CStation m_station{m_rig, m_package, nullptr};
    CRunLog* m_pLog = nullptr;  // the gang's, which logs each place's runs itself
    HICON m_hBigIcon = nullptr;
    HICON m_hSmallIcon = nullptr;
    int m_nEndSignal = 0;  // the signal the end of the session stands for, 0 before it
};

// Exit status of the program after a package failure, a declined or stopped run, or a log line
// that could not be written.
inline constexpr int EXIT_FATAL = 1;
// Exit status after signal N (here the end of the session, as SIGHUP): 128 + N, as on Linux.
inline constexpr int EXIT_SIGNAL_BASE = 128;

}  // namespace tarv
