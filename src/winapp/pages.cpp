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

// Between the notice and the buttons below it, in dialog units.
constexpr int NOTICE_GAP_DU = 5;

// What the operator typed into an edit control, in UTF-8.
std::string ControlText(HWND control) {
    const int length = GetWindowTextLengthW(control);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(control, text.data(), length + 1)));
    return platform::Narrow(text);
}

// The window timer of each of the progress page's timers.
UINT_PTR TimerId(ProgressTimer timer) {
    return static_cast<UINT_PTR>(timer) + 1;
}

// The notes end their lines with CR LF, as an edit control wants them; a file with bare LF
// would show as one line.
std::string WithCrLf(const std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            out += '\r';
        }
        out += text[i];
    }
    return out;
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

int WrappedTextHeight(HWND control, const std::wstring& text, int width) {
    RECT needed{0, 0, width, 0};
    const HDC dc = GetDC(control);
    const HGDIOBJ oldFont =
        SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(control, WM_GETFONT, 0, 0)));
    DrawTextW(dc, text.c_str(), -1, &needed, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
    SelectObject(dc, oldFont);
    ReleaseDC(control, dc);
    return needed.bottom;
}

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
    SetDlgItemTextW(m_hWnd, IDC_NOTES, Widen(WithCrLf(m_welcomeText)).c_str());
    return true;  // Next, the first in the tab order, has the focus
}

void CWelcomeDlg::OnCommand(int id, int) {
    if (id == IDOK || id == IDCANCEL) {
        EndDialog(m_hWnd, id);
    }
}

// --- Start --------------------------------------------------------------------------------------

CStartDlg::CStartDlg(CUpdateApp& app)
    : CPage(app, app.AskUnit() ? StartWithUnitTemplate() : StartTemplate(), START_PAGE) {}

bool CStartDlg::OnInitDialog() {
    if (m_app.AskUnit()) {
        // The scanner types into the field that has the focus, then Enter: Start.
        Focus(Control(IDC_UNIT));
        return false;
    }
    return true;  // Start, the first in the tab order, has the focus
}

void CStartDlg::OnCommand(int id, int notification) {
    if (id == IDC_CONTINUOUS && notification == BN_CLICKED) {
        m_bContinuous = IsDlgButtonChecked(m_hWnd, IDC_CONTINUOUS) == BST_CHECKED;
        m_app.m_bContinuousMode = m_bContinuous;
    } else if (id == IDOK) {
        // The link discovery opened stays open; the run opens it afresh itself.
        if (const std::string whyNot = DiscoverOrWhyNot(m_app.Station()); !whyNot.empty()) {
            ShowPageMessage(m_hWnd, whyNot);
        } else {
            if (m_app.AskUnit()) {
                m_app.UnitEntered(ControlText(Control(IDC_UNIT)));
            }
            EndDialog(m_hWnd, IDOK);
        }
    } else if (id == IDCANCEL) {
        EndDialog(m_hWnd, IDCANCEL);
    }
}

// --- Progress: the user-interface thread --------------------------------------------------------

CProgressDlg::CProgressDlg(CUpdateApp& app)
    : CPage(app, ProgressTemplate(), PROGRESS_PAGE),
      m_model(*this, *this, app.Station(), app.m_bContinuousMode, &app.Records()) {}

CProgressDlg::~CProgressDlg() {
    if (m_model.StopBeforeGoing()) {
        // The window has gone: the worker's calls find none.
        while (!m_model.Finished()) {
            MSG message;
            while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            MsgWaitForMultipleObjects(0, nullptr, FALSE, CLOSE_POLL_MS, QS_ALLINPUT);
        }
    }
    m_model.Release();
}

bool CProgressDlg::OnInitDialog() {
    SendDlgItemMessageW(m_hWnd, IDC_PROGRESS, PBM_SETRANGE32, 0, 100);
    SendDlgItemMessageW(m_hWnd, IDC_PROGRESS, PBM_SETPOS, 0, 0);
    m_model.Prepare();
    // The page shows before its run starts. The dialog manager would show it only once its
    // queue first runs dry, which a run on a fast device keeps from happening for a while.
    ShowWindow(m_hWnd, SW_SHOWNORMAL);
    // The bar holds the focus during the run, where no key does anything.
    Focus(ProgressControl::Bar);
    m_model.StartRun();
    return false;
}

bool CProgressDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_UPDATE_PROGRESS:
            m_model.OnProgress();
            return true;
        case WM_RUN_STATUS:
            m_model.OnStatusText(*reinterpret_cast<const std::string_view*>(lParam));
            return true;
        case WM_RUN_MESSAGE: {
            auto& request = *reinterpret_cast<Request*>(lParam);
            request.answer = m_model.OnRunMessage(request.text, request.buttons);
            return true;
        }
        case WM_RUN_END_TIMER:
            m_model.OnArmRunEndTimer();
            return true;
        case WM_RUN_SOUND:
            PlaySuccessSoundResource();
            return true;
        case WM_TIMER:
            for (const ProgressTimer timer : PROGRESS_TIMERS) {
                if (wParam == TimerId(timer)) {
                    m_model.OnTimer(timer);
                }
            }
            return true;
        case WM_CLOSE:
            m_model.OnQuit();
            return true;
        default:
            return false;
    }
}

void CProgressDlg::OnCommand(int id, int notification) {
    if (id == IDCANCEL) {
        m_model.OnQuit();
    } else if (id == IDC_OTHER_DEVICE && notification == BN_CLICKED) {
        m_model.OnOtherDevice();
    }
    // Enter (IDOK) never closes the page.
}

bool CProgressDlg::OnQueryEndSession() {
    if (m_model.MayEndSession()) {
        return true;
    }
    BlockSessionEnd();
    return false;
}

void CProgressDlg::OnEndSession() {
    if (m_model.StopForSessionEnd() && WaitForWorker(m_model.Run(), SESSION_END_WAIT_MS)) {
        m_model.FinishForSessionEnd();
    }
}

// --- Progress: what the model shows -------------------------------------------------------------

void CProgressDlg::ShowStatus(std::string_view text) {
    SetDlgItemTextW(m_hWnd, IDC_STATUS, Widen(text).c_str());
    TraceLine("status", text);
}

void CProgressDlg::ShowPercent(int percent) {
    SendDlgItemMessageW(m_hWnd, IDC_PROGRESS, PBM_SETPOS, static_cast<WPARAM>(percent), 0);
}

void CProgressDlg::ShowNotice(const std::string& text) {
    const std::wstring wide = Widen(WithCrLf(text));
    const HWND notice = Control(IDC_NOTICE);
    SetWindowTextW(notice, wide.c_str());
    TraceLine("notice", text);

    // The notice's place is one line high, too little for its text: it keeps its place and
    // width and grows down into the free space above the buttons, so all of it shows. A hint
    // that needs more room than that moves the buttons down and makes the page taller.
    const RECT place = PlaceInParent(notice, m_hWnd);
    const int height = std::max<int>(place.bottom - place.top,
                                     WrappedTextHeight(notice, wide, place.right - place.left));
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

void CProgressDlg::ShowButtons(const ProgressButtons& buttons) {
    const HWND quit = Control(IDCANCEL);
    EnableWindow(quit, buttons.quitEnabled ? TRUE : FALSE);
    SetTabStop(quit, buttons.quitTakesFocus);
    const HWND other = Control(IDC_OTHER_DEVICE);
    EnableWindow(other, buttons.otherDevice == OtherDeviceButton::Offered ? TRUE : FALSE);
    if (buttons.otherDevice == OtherDeviceButton::Hidden) {
        ShowWindow(other, SW_HIDE);
    }
}

void CProgressDlg::Focus(ProgressControl control) {
    switch (control) {
        case ProgressControl::Bar:
            SetFocus(Control(IDC_PROGRESS));
            break;
        case ProgressControl::Quit:
            CPage::Focus(Control(IDCANCEL));
            break;
        case ProgressControl::OtherDevice:
            CPage::Focus(Control(IDC_OTHER_DEVICE));
            break;
    }
}

void CProgressDlg::StartTimer(ProgressTimer timer) {
    SetTimer(m_hWnd, TimerId(timer), TimerPeriodMs(timer), nullptr);
}

void CProgressDlg::StopTimer(ProgressTimer timer) {
    KillTimer(m_hWnd, TimerId(timer));
}

bool CProgressDlg::AskStopQuestion() {
    return tarv::AskStopQuestion(m_hWnd);
}

MessageAnswer CProgressDlg::RunBox(std::string_view text, MessageButtons buttons) {
    // The version question is answered by Yes or No alone; a failure's box by OK, Esc or its
    // close box. A stop answers either as No or OK.
    const bool question = buttons == MessageButtons::YesNo;
    m_nWorkerBoxStopAnswer = question ? IDNO : IDOK;
    const int pressed =
        RunMessageBox(m_hWnd, text, (question ? MB_YESNO : MB_OK) | MB_ICONWARNING, &m_hWorkerBox);
    if (!question) {
        return MessageAnswer::Ok;
    }
    return pressed == IDYES ? MessageAnswer::Yes : MessageAnswer::No;
}

void CProgressDlg::AnswerRunBox() {
    CloseBox(m_hWorkerBox, m_nWorkerBoxStopAnswer);
}

void CProgressDlg::ShowPageMessage(const std::string& text) {
    tarv::ShowPageMessage(m_hWnd, text);
}

void CProgressDlg::ReportLogFailure(const std::string& error, bool onPage) {
    m_app.ReportLogFailure(onPage ? m_hWnd : nullptr, error);
}

void CProgressDlg::EndPage(PageResult result) {
    UnblockSessionEnd();
    switch (result) {
        case PageResult::NextDevice:
            EndDialog(m_hWnd, RESULT_NEXT_DEVICE);
            break;
        case PageResult::Declined:
            EndDialog(m_hWnd, RESULT_DECLINED);
            break;
        case PageResult::Quit:
            EndDialog(m_hWnd, IDCANCEL);
            break;
    }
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
