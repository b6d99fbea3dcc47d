#include "winapp/pages.h"

// pages.h brought in windows.h, which commctrl.h needs.
#include <algorithm>
#include <commctrl.h>
#include <iterator>
#include <string_view>

#include "base/clock.h"
#include "platform/windows/text.h"
#include "update/messages.h"
#include "winapp/message_box.h"
#include "winapp/resource.h"
#include "winapp/success_sound.h"
#include "winapp/update_app.h"
#include "winapp/window_trace.h"

namespace tarv {
namespace {

using platform::Widen;

// How often a page that is closing looks whether its worker is done.
constexpr UINT CLOSE_POLL_MS = 20;
// Between the notice and the buttons below it, in dialog units.
constexpr int NOTICE_GAP_DU = 5;

// Looks for the device; when there is none, says so, with the hints (why the device is there
// but cannot be had: this user may not open it, or another updater has it) on the lines below.
bool DiscoverOrSayWhyNot(HWND page, CStation& station) {
    std::vector<std::string> hints;
    if (station.Discover(&hints)) {
        return true;
    }
    std::string text(MSG_NO_DEVICE);
    for (const std::string& hint : hints) {
        text += "\n" + hint;
    }
    ShowPageMessage(page, text);
    return false;
}

// The notes end their lines with CR LF, as an edit control wants them; a file with bare LF
// would show as one line.
std::wstring WithCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            out += '\r';
        }
        out += text[i];
    }
    return Widen(out);
}

RECT PlaceInParent(HWND control, HWND parent) {
    RECT r{};
    GetWindowRect(control, &r);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
    return r;
}

void SetTabStop(HWND control, bool on) {
    const LONG_PTR style = GetWindowLongPtrW(control, GWL_STYLE);
    SetWindowLongPtrW(control, GWL_STYLE, on ? style | WS_TABSTOP : style & ~LONG_PTR{WS_TABSTOP});
}

// Ends every dialog of this thread, each page and each box (a box answers as Cancel, which every
// caller takes as No). Each modal loop ends once the one inside it has.
BOOL CALLBACK EndThreadDialog(HWND window, LPARAM) {
    wchar_t name[16] = {};
    if (GetClassNameW(window, name, static_cast<int>(std::size(name))) > 0 &&
        std::wstring_view(name) == L"#32770") {
        EndDialog(window, IDCANCEL);
    }
    return TRUE;
}

// Waits for the stopped run's worker, at most `limitMs`, answering its status texts meanwhile
// (it sends them and waits): nothing else runs, since this is inside WM_ENDSESSION.
bool WaitForWorker(const CUpdateRun& run, DWORD limitMs) {
    const ULONGLONG deadline = GetTickCount64() + limitMs;
    while (run.m_bFinished.load(std::memory_order_acquire) == 0) {
        if (GetTickCount64() >= deadline) {
            return false;
        }
        MsgWaitForMultipleObjects(0, nullptr, FALSE, CLOSE_POLL_MS, QS_SENDMESSAGE);
        MSG message;
        PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
    return true;
}

constexpr wchar_t SESSION_END_REASON[] =
    L"Firmware update in progress: a device being written would be left half-written";

}  // namespace

// --- Any page -----------------------------------------------------------------------------------

CPage::CPage(CUpdateApp& app, const DialogTemplate& dialog, const char* kind)
    : m_app(app), m_resource(dialog, IDB_SIDE_PICTURE), m_kind(kind) {}

INT_PTR CPage::Show() {
    return DialogBoxIndirectParamW(GetModuleHandleW(nullptr), m_resource.Template(), nullptr,
                                   &CPage::DialogProc, reinterpret_cast<LPARAM>(this));
}

void CPage::Focus(HWND control) const {
    SendMessageW(m_hWnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(control), TRUE);
}

void CPage::BlockSessionEnd() {
    if (!m_bSessionEndRefused) {
        m_bSessionEndRefused = ShutdownBlockReasonCreate(m_hWnd, SESSION_END_REASON) != FALSE;
    }
    TraceLine("session", "end refused: a device is being written");
}

void CPage::UnblockSessionEnd() {
    if (m_bSessionEndRefused) {
        ShutdownBlockReasonDestroy(m_hWnd);
        m_bSessionEndRefused = false;
    }
}

INT_PTR CALLBACK CPage::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        auto* page = reinterpret_cast<CPage*>(lParam);
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        page->m_hWnd = window;
        SetWindowKind(window, page->m_kind);
        SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(page->m_app.BigIcon()));
        SendMessageW(window, WM_SETICON, ICON_SMALL,
                     reinterpret_cast<LPARAM>(page->m_app.SmallIcon()));
        return page->OnInitDialog() ? TRUE : FALSE;
    }
    // Before WM_INITDIALOG (the font, the controls' creation) the page is not known yet.
    auto* page = reinterpret_cast<CPage*>(GetWindowLongPtrW(window, DWLP_USER));
    if (page == nullptr) {
        return FALSE;
    }
    switch (message) {
        case WM_COMMAND:
            page->OnCommand(LOWORD(wParam), HIWORD(wParam));
            return TRUE;
        case WM_QUERYENDSESSION:
            SetWindowLongPtrW(window, DWLP_MSGRESULT, page->OnQueryEndSession() ? TRUE : FALSE);
            return TRUE;
        case WM_ENDSESSION:
            // The session ends whatever the answers were (a forced end asks nothing): as the Qt
            // wizard on SIGHUP, the runs stop and their lines are written, every box and page
            // closes, and the program ends with 128 + 1. The page does it all; the boxes, which
            // get the message too, do nothing.
            if (wParam != FALSE && !page->m_app.EndingSession()) {
                page->m_app.NoteSessionEnd();
                TraceLine("session", "ends");
                page->OnEndSession();
                page->UnblockSessionEnd();
                EnumThreadWindows(GetCurrentThreadId(), &EndThreadDialog, 0);
                // Windows ends the process once this returns (Wine's wineboot too, with status
                // 0): the program ends here, with its own status.
                page->m_app.EndProcessForSession();
            }
            SetWindowLongPtrW(window, DWLP_MSGRESULT, 0);
            return TRUE;
        case WM_DESTROY:
            page->UnblockSessionEnd();
            return FALSE;
        case WM_NCDESTROY:
            ForgetWindowKind(window);
            SetWindowLongPtrW(window, DWLP_USER, 0);
            return FALSE;
        default:
            return page->OnMessage(message, wParam, lParam) ? TRUE : FALSE;
    }
}

// --- Welcome ------------------------------------------------------------------------------------

CWelcomeDlg::CWelcomeDlg(CUpdateApp& app, std::string welcomeText)
    : CPage(app, WelcomeTemplate(), WELCOME_PAGE), m_welcomeText(std::move(welcomeText)) {}

bool CWelcomeDlg::OnInitDialog() {
    SetDlgItemTextW(m_hWnd, IDC_NOTES, WithCrLf(m_welcomeText).c_str());
    return true;  // Next, the first in the tab order, has the focus
}

void CWelcomeDlg::OnCommand(int id, int) {
    if (id == IDOK || id == IDCANCEL) {
        EndDialog(m_hWnd, id);
    }
}

// --- Start --------------------------------------------------------------------------------------

CStartDlg::CStartDlg(CUpdateApp& app) : CPage(app, StartTemplate(), START_PAGE) {}

bool CStartDlg::OnInitDialog() {
    return true;  // Start, the first in the tab order, has the focus
}

void CStartDlg::OnCommand(int id, int notification) {
    if (id == IDC_CONTINUOUS && notification == BN_CLICKED) {
        m_bContinuous = IsDlgButtonChecked(m_hWnd, IDC_CONTINUOUS) == BST_CHECKED;
        m_app.m_bContinuousMode = m_bContinuous;
    } else if (id == IDOK) {
        // The link discovery opened stays open; the run opens it afresh itself.
        if (DiscoverOrSayWhyNot(m_hWnd, m_app.Station())) {
            EndDialog(m_hWnd, IDOK);
        }
    } else if (id == IDCANCEL) {
        EndDialog(m_hWnd, IDCANCEL);
    }
}

// --- Progress: the user-interface thread --------------------------------------------------------

CProgressDlg::CProgressDlg(CUpdateApp& app) : CPage(app, ProgressTemplate(), PROGRESS_PAGE) {}

CProgressDlg::~CProgressDlg() {
    if (m_run == nullptr) {
        return;  // the page was never shown
    }
    // The page ends only once the worker is done. Should its window have gone otherwise, the
    // run is stopped, and the worker's calls are handled (they find no window) until it is done.
    if (!Finished()) {
        m_bClosing = true;
        m_run->RequestStop();
        while (!Finished()) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            MsgWaitForMultipleObjects(0, nullptr, FALSE, CLOSE_POLL_MS, QS_ALLINPUT);
        }
    }
    LogRun(nullptr);  // a run ended by Quit has its line too
    m_app.Station().ReleaseRun();
}

RunOutcome CProgressDlg::Outcome() const {
    return m_run != nullptr ? m_run->Outcome() : RunOutcome::Running;
}

bool CProgressDlg::OnInitDialog() {
    SendDlgItemMessageW(m_hWnd, IDC_PROGRESS, PBM_SETRANGE32, 0, 100);
    SendDlgItemMessageW(m_hWnd, IDC_PROGRESS, PBM_SETPOS, 0, 0);
    const HWND other = Control(IDC_OTHER_DEVICE);
    EnableWindow(other, FALSE);  // visible and greyed during the run in continuous mode
    if (!m_app.m_bContinuousMode) {
        ShowWindow(other, SW_HIDE);  // never shown on this page
    }
    // Quit stays usable during the whole run, by the mouse and by Esc, but takes no keyboard
    // focus until the run is over: a stray Space must not stop it. The bar holds the focus,
    // where no key does anything.
    SetTabStop(Control(IDCANCEL), false);
    // The page comes up as its run begins, not with the template's bare "Progress:": the run's
    // first status reaches the line only after its query, and between two devices of continuous
    // mode that moment showed as a flash.
    SetDlgItemTextW(m_hWnd, IDC_STATUS, Widen(STATUS_WAITING_FOR_RESET).c_str());
    TraceLine("status", STATUS_WAITING_FOR_RESET);

    // The page shows before its run starts. The dialog manager would show it only once its
    // queue first runs dry, which a run on a fast device keeps from happening for a while.
    ShowWindow(m_hWnd, SW_SHOWNORMAL);
    SetFocus(Control(IDC_PROGRESS));
    // The window is there for the worker to talk to. Discovery left the device open: that is
    // the one the run is for.
    m_run = &m_app.Station().StartRun(*this, m_app.m_bContinuousMode);
    return false;
}

void CProgressDlg::LogRun(HWND owner) {
    if (const std::string error = m_app.Station().LogRun(); !error.empty()) {
        m_app.ReportLogFailure(owner, error);
    }
}

bool CProgressDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_UPDATE_PROGRESS:
            // The message carries nothing: the bar shows the percentage as it is now.
            SendDlgItemMessageW(
                m_hWnd, IDC_PROGRESS, PBM_SETPOS,
                static_cast<WPARAM>(m_run->m_nPercent.load(std::memory_order_acquire)), 0);
            return true;
        case WM_RUN_STATUS: {
            // A text that was on its way when the run was stopped does not cover "Update
            // stopped".
            const auto& text = *reinterpret_cast<const std::string_view*>(lParam);
            if (!m_bClosing) {
                SetDlgItemTextW(m_hWnd, IDC_STATUS, Widen(text).c_str());
                TraceLine("status", text);
            }
            return true;
        }
        case WM_RUN_MESSAGE:
            ShowRunMessage(*reinterpret_cast<Request*>(lParam));
            return true;
        case WM_RUN_END_TIMER:
            if (!m_bEnded) {
                SetTimer(m_hWnd, IDT_RUN_END, RUN_END_PERIOD_MS, nullptr);
            }
            return true;
        case WM_RUN_SOUND:
            PlaySuccessSoundResource();
            return true;
        case WM_TIMER:
            OnTimer(wParam);
            return true;
        case WM_CLOSE:
            Reject();
            return true;
        default:
            return false;
    }
}

void CProgressDlg::OnCommand(int id, int notification) {
    if (id == IDCANCEL) {
        Reject();
    } else if (id == IDC_OTHER_DEVICE && notification == BN_CLICKED) {
        // Enter presses the default button even where it is hidden or greyed.
        const HWND other = Control(IDC_OTHER_DEVICE);
        if (IsWindowVisible(other) && IsWindowEnabled(other)) {
            OnOtherDevice();
        }
    }
    // Enter (IDOK) never closes the page.
}

void CProgressDlg::ShowRunMessage(Request& request) {
    // A failure's line goes to the log now, before its box waits for the user.
    if (m_run->Failed()) {
        LogRun(m_hWnd);
    }
    if (m_bClosing) {
        return;  // the page is going: nobody is there to answer
    }
    // The version question is answered by Yes or No alone; a failure's box by OK, Esc or its
    // close box. A stop answers either as No or OK.
    const bool question = request.buttons == MessageButtons::YesNo;
    m_bWorkerBoxOpen = true;
    m_nWorkerBoxStopAnswer = question ? IDNO : IDOK;
    const int pressed = RunMessageBox(
        m_hWnd, request.text, (question ? MB_YESNO : MB_OK) | MB_ICONWARNING, &m_hWorkerBox);
    m_bWorkerBoxOpen = false;
    if (question) {
        request.answer = pressed == IDYES ? MessageAnswer::Yes : MessageAnswer::No;
    }
}

void CProgressDlg::OnTimer(UINT_PTR id) {
    if (id == IDT_CLOSING) {
        FinishClosing();
        return;
    }
    if (m_bClosing || m_bEnded) {
        return;  // stopping: FinishClosing ends the page
    }
    if (id == IDT_RUN_END) {
        // The worker arms the timer just before it sets the flag. While the operator is asked
        // whether to stop, the end of the run waits for the answer.
        if (!Finished() || m_bStopQuestionOpen) {
            return;
        }
        KillTimer(m_hWnd, IDT_RUN_END);
        UnblockSessionEnd();
        LogRun(m_hWnd);
        m_app.Station().EndRun();
        if (m_run->Outcome() == RunOutcome::Declined) {
            End(RESULT_DECLINED);
            return;
        }
        const HWND quit = Control(IDCANCEL);
        EnableWindow(quit, TRUE);
        SetTabStop(quit, true);
        if (!m_app.m_bContinuousMode) {
            Focus(quit);
            return;
        }
        ShowNotice({});
        const HWND other = Control(IDC_OTHER_DEVICE);
        EnableWindow(other, TRUE);
        Focus(other);
        SetTimer(m_hWnd, IDT_DEVICE_POLL, POLL_INTERVAL_MS, nullptr);
        return;
    }
    if (id == IDT_DEVICE_POLL) {
        const bool succeeded = m_run->m_bSuccess.load(std::memory_order_acquire) != 0;
        Clock& clock = m_app.Station().PollClock();
        if (&clock != &SystemClock::Instance()) {
            // A virtual clock moves on only when someone sleeps: this timer's period is the
            // poll's, and the simulated operator unplugs and plugs in on that clock.
            clock.SleepFor(POLL_INTERVAL_MS);
        }
        const PollAction action = m_app.Station().Poll(succeeded);
        // A device plugged in that may not be opened, or that another updater has, is never
        // taken: the operator is told why below the notice, as long as it lasts.
        ShowNotice(m_app.Station().PollHints());
        if (action == PollAction::StartRun) {
            End(RESULT_NEXT_DEVICE);
        }
    }
}

void CProgressDlg::ShowNotice(const std::vector<std::string>& hints) {
    std::string text(NOTICE_NEXT_DEVICE);
    for (const std::string& hint : hints) {
        text += "\r\n" + hint;
    }
    if (text == m_notice) {
        return;
    }
    m_notice = text;
    const std::wstring wide = Widen(text);
    const HWND notice = Control(IDC_NOTICE);
    SetWindowTextW(notice, wide.c_str());
    TraceLine("notice", text);

    // The notice's place is one line high, too little for its text: it keeps its place and
    // width and grows down into the free space above the buttons, so all of it shows. A hint
    // that needs more room than that moves the buttons down and makes the page taller.
    const RECT place = PlaceInParent(notice, m_hWnd);
    RECT needed{0, 0, place.right - place.left, 0};
    const HDC dc = GetDC(notice);
    const HGDIOBJ oldFont =
        SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(notice, WM_GETFONT, 0, 0)));
    DrawTextW(dc, wide.c_str(), -1, &needed, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, oldFont);
    ReleaseDC(notice, dc);
    const int height = std::max<int>(place.bottom - place.top, needed.bottom);
    SetWindowPos(notice, nullptr, 0, 0, place.right - place.left, height,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

    RECT gap{0, 0, 0, NOTICE_GAP_DU};
    MapDialogRect(m_hWnd, &gap);
    const HWND buttons[] = {Control(IDCANCEL), Control(IDC_OTHER_DEVICE)};
    LONG buttonsTop = PlaceInParent(buttons[0], m_hWnd).top;
    buttonsTop = std::min(buttonsTop, PlaceInParent(buttons[1], m_hWnd).top);
    const int extra = place.top + height + gap.bottom - buttonsTop;
    if (extra <= 0) {
        return;
    }
    for (const HWND button : buttons) {
        const RECT r = PlaceInParent(button, m_hWnd);
        SetWindowPos(button, nullptr, r.left, r.top + extra, 0, 0,
                     SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    RECT window{};
    GetWindowRect(m_hWnd, &window);
    SetWindowPos(m_hWnd, nullptr, 0, 0, window.right - window.left,
                 window.bottom - window.top + extra, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(m_hWnd, nullptr, TRUE);
}

void CProgressDlg::OnOtherDevice() {
    if (!DiscoverOrSayWhyNot(m_hWnd, m_app.Station()) || m_bEnded) {
        return;  // none there, or the poll took the next one while the box was open
    }
    End(RESULT_NEXT_DEVICE);
}

void CProgressDlg::Reject() {
    if (m_bClosing || m_bEnded || m_bStopQuestionOpen) {
        return;
    }
    if (Finished()) {
        End(IDCANCEL);
        return;
    }
    // From the reset on a stop leaves the device without valid data: ask first. A box of the
    // run's own (the version question before the reset, or a failure's message) is answered by
    // the stop without a question.
    if (Writing()) {
        m_bStopQuestionOpen = true;
        const bool yes = AskStopQuestion(m_hWnd);
        m_bStopQuestionOpen = false;
        if (m_bClosing || m_bEnded) {
            return;
        }
        if (!yes) {
            // No leaves the run alone. A click on Quit gave it the focus: back to the bar.
            if (!Finished()) {
                SetFocus(Control(IDC_PROGRESS));
            }
            return;
        }
        if (Finished()) {  // it ended while the operator was asked
            End(IDCANCEL);
            return;
        }
    }
    StopAndClose();
}

bool CProgressDlg::Writing() const {
    return m_run != nullptr && !m_bClosing && !m_bEnded && !m_bWorkerBoxOpen && !Finished() &&
           m_run->m_bResetSent.load(std::memory_order_acquire);
}

bool CProgressDlg::OnQueryEndSession() {
    if (!Writing()) {
        return true;
    }
    BlockSessionEnd();
    return false;
}

void CProgressDlg::OnEndSession() {
    if (m_run == nullptr || m_bEnded) {
        return;
    }
    if (!m_bClosing && !Finished()) {
        StopAndClose();  // as Yes to the stop question; an open one is closed by the caller
    }
    m_bClosing = true;
    // A box of the run's own holds its worker until the box's loop, beneath this message, has
    // ended: then the closing timer finishes the page. (A failure's line is in the log already.)
    if (m_bWorkerBoxOpen || !WaitForWorker(*m_run, SESSION_END_WAIT_MS)) {
        return;
    }
    m_run->Join();
    LogRun(nullptr);
    End(IDCANCEL);
}

void CProgressDlg::StopAndClose() {
    // Ask the run to stop, answer any box it has open, and close once the worker is done; the
    // link's deadlines bound the wait, and the window keeps painting meanwhile.
    m_bClosing = true;
    SetFocus(Control(IDC_PROGRESS));
    EnableWindow(Control(IDCANCEL), FALSE);
    EnableWindow(Control(IDC_OTHER_DEVICE), FALSE);
    SetDlgItemTextW(m_hWnd, IDC_STATUS, Widen(STATUS_STOPPED).c_str());
    TraceLine("status", STATUS_STOPPED);
    m_run->RequestStop();
    if (m_bWorkerBoxOpen) {
        CloseBox(m_hWorkerBox, m_nWorkerBoxStopAnswer);
    }
    SetTimer(m_hWnd, IDT_CLOSING, CLOSE_POLL_MS, nullptr);
}

void CProgressDlg::FinishClosing() {
    if (!Finished()) {
        return;
    }
    m_run->Join();
    LogRun(m_hWnd);
    End(IDCANCEL);
}

void CProgressDlg::End(INT_PTR result) {
    for (const UINT_PTR timer : {IDT_RUN_END, IDT_DEVICE_POLL, IDT_CLOSING}) {
        KillTimer(m_hWnd, timer);
    }
    m_bEnded = true;
    UnblockSessionEnd();
    EndDialog(m_hWnd, result);
}

// --- Progress: the worker's calls ---------------------------------------------------------------

void CProgressDlg::SetStatusText(std::string_view text) {
    // Returns once the status line shows the text.
    SendMessageW(m_hWnd, WM_RUN_STATUS, 0, reinterpret_cast<LPARAM>(&text));
}

void CProgressDlg::PostProgress() {
    PostMessageW(m_hWnd, WM_UPDATE_PROGRESS, 0, 0);
}

MessageAnswer CProgressDlg::ShowMessage(std::string_view text, MessageButtons buttons) {
    // The answer when nobody gives one (the page is going): No to a question.
    Request request{text, buttons,
                    buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok};
    SendMessageW(m_hWnd, WM_RUN_MESSAGE, 0, reinterpret_cast<LPARAM>(&request));
    return request.answer;
}

void CProgressDlg::ArmRunEndTimer() {
    PostMessageW(m_hWnd, WM_RUN_END_TIMER, 0, 0);
}

void CProgressDlg::PlaySuccessSound() {
    PostMessageW(m_hWnd, WM_RUN_SOUND, 0, 0);
}

}  // namespace tarv
