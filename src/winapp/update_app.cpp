/*
 * Implements the Win32 side of WizardApp. Each Show method builds its page or the station window
 * on the stack, runs it modally and turns the dialog result into the wizard's end value. When the
 * system cannot make a page, NotShown keeps GetLastError in m_nPageError, which SayPageNotShown
 * later words in a standard box. The end of the session releases the package, flushes the standard
 * streams and ends the process directly.
 */
#include "winapp/update_app.h"

#include <iostream>

#include "platform/windows/text.h"
#include "winapp/gang_window.h"
#include "winapp/message_box.h"
#include "winapp/pages.h"
#include "winapp/resource.h"

namespace tarv {
namespace {

HICON LoadProgramIcon(int metricX, int metricY) {
    // Shared: the system keeps it for the program's life.
    return static_cast<HICON>(
        LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_TARV_UPDATER), IMAGE_ICON,
                   GetSystemMetrics(metricX), GetSystemMetrics(metricY), LR_SHARED));
}

}  // namespace

// Must see the raw result before anything else calls the system, or the kept error code would be
// overwritten.
bool CUpdateApp::NotShown(INT_PTR result) {
    if (result != PAGE_NOT_SHOWN) {
        return false;
    }
    m_nPageError = GetLastError();  // before the page's end calls the system again
    return true;
}

CUpdateApp::PageEnd CUpdateApp::PageEndOf(INT_PTR result) {
    if (NotShown(result)) {
        return PageEnd::NotShown;
    }
    // Any result other than IDOK counts as Cancel, including IDCANCEL from Esc or the close box.
    return result == IDOK ? PageEnd::Next : PageEnd::Cancel;
}

CUpdateApp::CUpdateApp(DeviceRig& rig, LoadOptions loadOptions)
    : WizardApp(rig, std::move(loadOptions)),
      m_hBigIcon(LoadProgramIcon(SM_CXICON, SM_CYICON)),
      m_hSmallIcon(LoadProgramIcon(SM_CXSMICON, SM_CYSMICON)) {}

CUpdateApp::PageEnd CUpdateApp::ShowWelcome(const std::string& welcomeText) {
    CWelcomeDlg welcome(*this, welcomeText);
    return PageEndOf(welcome.Show());
}

CUpdateApp::PageEnd CUpdateApp::ShowStart() {
    CStartDlg start(*this);
    return PageEndOf(start.Show());
}

CUpdateApp::ProgressEnd CUpdateApp::ShowProgress() {
    CProgressDlg page(*this);
    const INT_PTR result = page.Show();
    if (NotShown(result)) {
        return {.shown = false};
    }
    // Quit is the default, so IDCANCEL and any unlisted result both map to it. For example, a
    // result of 3 (RESULT_DECLINED) gives Declined.
    PageResult end = PageResult::Quit;
    if (result == CProgressDlg::RESULT_NEXT_DEVICE) {
        end = PageResult::NextDevice;
    } else if (result == CProgressDlg::RESULT_DECLINED) {
        end = PageResult::Declined;
    }
    return {.result = end, .run = page.Outcome()};
}

CUpdateApp::StationEnd CUpdateApp::ShowStationWindow() {
    CGangWindow window(*this, m_rig, m_package, m_pLog);
    StationEnd end;
    // When Open refuses, it fills end.refusal and the window is never shown.
    if (!window.Open(end.refusal)) {
        return end;
    }
    if (NotShown(window.Show())) {
        end.shown = false;
        return end;
    }
    // The exit status is read only after Show has returned and the window has gone.
    end.status = window.ExitStatus();
    return end;
}

void CUpdateApp::ShowStandardBox(const std::string& text) {
    ShowStandardMessage(nullptr, text);
}

void CUpdateApp::SayPageNotShown() {
    ShowStandardMessage(nullptr,
                        "The page cannot be shown: " + platform::SystemMessage(m_nPageError) + ".");
}

// Buffers are released and output flushed first, because ExitProcess does not return.
void CUpdateApp::EndProcessForSession() {
    ReleasePackageBuffers();
    std::cout.flush();
    std::cerr.flush();
    ExitProcess(static_cast<UINT>(ExitStatus(0)));
}

void CUpdateApp::ReportLogFailure(HWND page, const std::string& error) {
    // No box is shown when LogFailureBox gives no text.
    if (const std::optional<std::string> text = LogFailureBox(error)) {
        ShowStandardMessage(page, *text);
    }
}

}  // namespace tarv
