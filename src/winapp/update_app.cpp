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

CUpdateApp::CUpdateApp(DeviceRig& rig, LoadOptions loadOptions)
    : m_rig(rig),
      m_loadOptions(std::move(loadOptions)),
      m_hBigIcon(LoadProgramIcon(SM_CXICON, SM_CYICON)),
      m_hSmallIcon(LoadProgramIcon(SM_CXSMICON, SM_CYSMICON)) {}

int CUpdateApp::ExitStatus(int status) const {
    if (m_nEndSignal != 0) {
        return EXIT_SIGNAL_BASE + m_nEndSignal;
    }
    return m_station.LogFailed() ? EXIT_FATAL : status;
}

PackageVerdict CUpdateApp::OpenPackageOrSay() {
    PackageVerdict verdict = OpenUpdatePackage(m_package, m_loadOptions);
    if (!verdict.ok()) {
        ShowStandardMessage(nullptr, verdict.hint.empty() ? verdict.message
                                                          : verdict.message + "\n" + verdict.hint);
        ReleasePackageBuffers();
    }
    return verdict;
}

int CUpdateApp::PageFailed() {
    ShowStandardMessage(
        nullptr, "The page cannot be shown: " + platform::SystemMessage(GetLastError()) + ".");
    ReleasePackageBuffers();
    return EXIT_FATAL;
}

int CUpdateApp::Run() {
    // The package is checked against its published digest, loaded and checked as a run would
    // check it before any page shows; a refusal ends the program. A package that fails the
    // checks would fail on every device, after its reset.
    const PackageVerdict verdict = OpenPackageOrSay();
    if (!verdict.ok()) {
        return ExitStatus(EXIT_FATAL);
    }

    {
        CWelcomeDlg welcome(*this, verdict.welcomeText);
        const INT_PTR result = welcome.Show();
        if (result == PAGE_NOT_SHOWN) {
            return PageFailed();
        }
        if (result != IDOK) {
            ReleasePackageBuffers();
            return ExitStatus(0);
        }
    }
    {
        CStartDlg start(*this);
        const INT_PTR result = start.Show();
        if (result == PAGE_NOT_SHOWN) {
            return PageFailed();
        }
        if (result != IDOK) {
            ReleasePackageBuffers();
            return ExitStatus(0);
        }
    }
    // One progress page per device; a page that ends otherwise than for the next device ends
    // the program. The last page's run decides the status.
    int status = 0;
    for (;;) {
        CProgressDlg page(*this);
        const INT_PTR result = page.Show();
        if (result == PAGE_NOT_SHOWN) {
            return PageFailed();
        }
        const RunOutcome run = page.Outcome();
        status = result == CProgressDlg::RESULT_DECLINED || run == RunOutcome::Declined ||
                         run == RunOutcome::Stopped
                     ? EXIT_FATAL
                     : 0;
        if (result != CProgressDlg::RESULT_NEXT_DEVICE || EndingSession()) {
            break;
        }
    }
    ReleasePackageBuffers();
    return ExitStatus(status);
}

int CUpdateApp::RunGang() {
    const PackageVerdict verdict = OpenPackageOrSay();
    if (!verdict.ok()) {
        return ExitStatus(EXIT_FATAL);
    }
    int status = EXIT_FATAL;
    {
        CGangWindow window(*this, m_rig, m_package, m_pLog);
        std::string error;
        if (!window.Open(error)) {
            ShowStandardMessage(nullptr, error);
        } else if (window.Show() == PAGE_NOT_SHOWN) {
            return PageFailed();
        } else {
            status = window.ExitStatus();
        }
    }
    ReleasePackageBuffers();
    return ExitStatus(status);
}

void CUpdateApp::EndProcessForSession() {
    ReleasePackageBuffers();
    std::cout.flush();
    std::cerr.flush();
    ExitProcess(static_cast<UINT>(ExitStatus(0)));
}

void CUpdateApp::ReportLogFailure(HWND page, const std::string& error) {
    const std::string text = "This run is not in the log: " + error;
    if (EndingSession()) {
        std::cerr << GetModuleDisplayName() << ": " << text << '\n';  // no box waits now
        return;
    }
    ShowStandardMessage(page, text);
}

}  // namespace tarv
