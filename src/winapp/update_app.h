// The application object: the Win32 view of WizardApp (src/wizard), which decides the flow, the
// exit status and what the end of the session does. It shows the pages, each a modal dialog, and
// the station window of gang mode, and holds what only Windows has: the program's icons and the
// end of the process when the session ends.
//
// Read src/wizard/wizard_app.h first. Ending any page by Cancel, Quit, Esc or the close box ends
// the program, and so does the end of the session (as SIGHUP on Linux: status 128 + 1).
#pragma once

// windows.h first, for HWND and HICON.
#include <windows.h>
//
#include <string>

#include "platform/stop_signals.h"
#include "wizard/wizard_app.h"

namespace tarv {

class CUpdateApp final : public WizardApp {
  public:
    // `rig` holds the device link and the clock of the runs; it must outlive the application.
    CUpdateApp(DeviceRig& rig, LoadOptions loadOptions);

    // A run's line did not go out: says so in a box on `page` (WizardApp::LogFailureBox).
    void ReportLogFailure(HWND page, const std::string& error);

    // WM_ENDSESSION: the pages stop their runs and close, and Run returns 128 + 1.
    void NoteSessionEnd() { NoteEndSignal(platform::STOP_HANG_UP); }
    bool EndingSession() const { return EndingBySignal(); }
    // Once the runs are stopped and logged and the windows closed: frees the package, flushes
    // the standard streams and ends the process with 128 + 1.
    [[noreturn]] void EndProcessForSession();

    // The program's icon at the title bar's two sizes, for the pages.
    HICON BigIcon() const { return m_hBigIcon; }
    HICON SmallIcon() const { return m_hSmallIcon; }

  private:
    PageEnd ShowWelcome(const std::string& welcomeText) override;
    PageEnd ShowStart() override;
    ProgressEnd ShowProgress() override;
    StationEnd ShowStationWindow() override;
    void ShowStandardBox(const std::string& text) override;
    void SayPageNotShown() override;
    // True when `result` says the system could not make the page, whose error is then kept.
    bool NotShown(INT_PTR result);
    PageEnd PageEndOf(INT_PTR result);

    HICON m_hBigIcon = nullptr;
    HICON m_hSmallIcon = nullptr;
    DWORD m_nPageError = 0;  // why the last page could not be made
};

}  // namespace tarv
