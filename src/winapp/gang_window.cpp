#include "winapp/gang_window.h"

#include <algorithm>
#include <iostream>

#include "base/clock.h"
#include "package/package.h"
#include "platform/windows/text.h"
#include "station/gang_row_page.h"
#include "update/messages.h"
#include "station/poll_state.h"
#include "station/run_log.h"
#include "winapp/message_box.h"
#include "winapp/success_sound.h"
#include "winapp/window_trace.h"

namespace tarv {
namespace {

using platform::Widen;

// The workers' requests, each carried out on the user-interface thread; none carries a value.
constexpr UINT WM_GANG_REDRAW = WM_APP + 1101;
constexpr UINT WM_GANG_RUN_ENDED = WM_APP + 1102;
constexpr UINT WM_GANG_SOUND = WM_APP + 1103;

constexpr UINT_PTR IDT_GANG_POLL = 1;

constexpr int IDC_GANG_PACKAGE = 1100;
constexpr int IDC_GANG_NOTICE = 1101;
constexpr int IDC_GANG_PLACES = 1102;
constexpr int IDC_GANG_HINTS = 1103;
constexpr int IDC_GANG_COUNTERS = 1104;
constexpr int IDC_GANG_REWRITE = 1105;

// The window's size and its parts, in dialog units: about the Qt window's 900 by 360 pixels.
constexpr int WINDOW_CX = 560;
constexpr int WINDOW_CY = 230;
constexpr int MARGIN = 7;
constexpr int GAP = 4;
constexpr int LINE_CY = 8;
constexpr int BUTTON_CX = 50;
constexpr int BUTTON_CY = 14;
constexpr int CHECK_CX = 190;
// The columns but the status, which takes what the others leave.
constexpr int COLUMN_CX[CGangWindow::COLUMNS] = {70, 80, 70, 0, 130};
constexpr int STATUS_MIN_CX = 100;
const wchar_t* const COLUMN_TITLES[CGangWindow::COLUMNS] = {L"Place", L"Device versions",
                                                            L"Progress", L"Status", L"Last result"};

// A frame without controls: they are made on WM_INITDIALOG, the list among them, and the
// caption is set there (it carries the program's name).
constexpr DialogTemplate GANG_TEMPLATE{0, "", WINDOW_CX, WINDOW_CY, {}};

}  // namespace

// --- One place's page: called on its run's worker -----------------------------------------------

class CGangWindow::RowPage final : public CGangRowPage {
  public:
    explicit RowPage(CGangWindow& window) : CGangRowPage(window.m_bRewrite), m_window(window) {}

    void ArmRunEndTimer() override { PostMessageW(m_window.m_hWnd, WM_GANG_RUN_ENDED, 0, 0); }
    void PlaySuccessSound() override { PostMessageW(m_window.m_hWnd, WM_GANG_SOUND, 0, 0); }

  private:
    // Every request is a posted message; many rows' before the window gets to them make one.
    void RequestRedraw() override {
        if (!m_window.m_bRedrawPosted.exchange(true)) {
            PostMessageW(m_window.m_hWnd, WM_GANG_REDRAW, 0, 0);
        }
    }

    CGangWindow& m_window;
};

// --- The window ---------------------------------------------------------------------------------

CGangWindow::CGangWindow(CUpdateApp& app, DeviceRig& rig, const CUpdatePackage& package,
                         CRunLog* log)
    : CPage(app, GANG_TEMPLATE, GANG_WINDOW), m_rig(rig), m_package(package) {
    m_gang = std::make_unique<CGangStation>(
        rig, package, log, /*continuous=*/true,
        [this](std::size_t index, const std::string& place) -> ProgressPage& {
            return PageFor(index, place);
        });
}

CGangWindow::~CGangWindow() {
    // The window has gone by now: what the stop returns is not drawn.
    m_gang->StopAll();
    m_gang->Close();
    m_gang.reset();
}

bool CGangWindow::Open(std::string& error) {
    return m_gang->Open(error);
}

int CGangWindow::ExitStatus() const {
    // A stopped run is not a failure, but the device it left is not updated either.
    return m_gang->Failed() == 0 && m_gang->Stopped() == 0 && !m_gang->LogFailed() && !m_bLogLost
               ? 0
               : 1;
}

bool CGangWindow::OnInitDialog() {
    SetWindowTextW(m_hWnd, Widen(GetModuleDisplayName() + ": every device at once").c_str());
    // A station with many places wants a larger list: the frame can be pulled wider and taller
    // than the first size, never smaller.
    SetWindowLongPtrW(m_hWnd, GWL_STYLE,
                      GetWindowLongPtrW(m_hWnd, GWL_STYLE) | WS_THICKFRAME | WS_MAXIMIZEBOX);
    SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    RECT frame{};
    GetWindowRect(m_hWnd, &frame);
    m_minimumSize = {frame.right - frame.left, frame.bottom - frame.top};
    MakeControls();
    Layout();

    // The window shows before the first runs start, and they start with the window there for
    // their pages to post to.
    ShowWindow(m_hWnd, SW_SHOWNORMAL);
    SetFocus(m_hList);
    Draw(m_gang->Start());
    Refresh();
    SetTimer(m_hWnd, IDT_GANG_POLL, POLL_INTERVAL_MS, nullptr);
    return false;
}

void CGangWindow::MakeControls() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    const auto font = static_cast<WPARAM>(SendMessageW(m_hWnd, WM_GETFONT, 0, 0));
    // In tab order: the list, the check box, Quit. Statics name no mnemonics: their texts are
    // versions, places and messages.
    const auto make = [&](DWORD exStyle, const wchar_t* cls, const std::wstring& text, DWORD style,
                          int id) {
        const HWND control = CreateWindowExW(
            exStyle, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, m_hWnd,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
        SendMessageW(control, WM_SETFONT, font, FALSE);
        return control;
    };
    make(0, L"STATIC",
         Widen("Package versions (program / sound / map): " +
               VersionsText(PackageVersions(m_package))),
         SS_LEFT | SS_NOPREFIX, IDC_GANG_PACKAGE);
    make(0, L"STATIC", Widen(NOTICE_NEXT_DEVICE), SS_LEFT | SS_NOPREFIX, IDC_GANG_NOTICE);
    m_hList = make(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                   WS_TABSTOP | WS_GROUP | LVS_REPORT | LVS_NOSORTHEADER | LVS_SINGLESEL,
                   IDC_GANG_PLACES);
    SendMessageW(m_hList, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_DOUBLEBUFFER);
    for (int column = 0; column < COLUMNS; ++column) {
        RECT width{0, 0, COLUMN_CX[column] > 0 ? COLUMN_CX[column] : STATUS_MIN_CX, 0};
        MapDialogRect(m_hWnd, &width);
        LVCOLUMNW lvc{};
        lvc.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        lvc.pszText = const_cast<wchar_t*>(COLUMN_TITLES[column]);
        lvc.cx = width.right;
        lvc.iSubItem = column;
        SendMessageW(m_hList, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column),
                     reinterpret_cast<LPARAM>(&lvc));
    }
    make(0, L"STATIC", L"", SS_LEFT | SS_NOPREFIX, IDC_GANG_HINTS);
    ShowWindow(Control(IDC_GANG_HINTS), SW_HIDE);  // until there is something to say
    make(0, L"STATIC", L"", SS_LEFT | SS_NOPREFIX | SS_CENTERIMAGE, IDC_GANG_COUNTERS);
    make(0, L"BUTTON", L"Rewrite devices that already have these versions",
         WS_TABSTOP | WS_GROUP | BS_AUTOCHECKBOX, IDC_GANG_REWRITE);
    make(0, L"BUTTON", L"Quit", WS_TABSTOP | WS_GROUP | BS_PUSHBUTTON, IDCANCEL);
}

void CGangWindow::Layout() {
    RECT client{};
    GetClientRect(m_hWnd, &client);
    RECT du{MARGIN, GAP, LINE_CY, BUTTON_CY};
    MapDialogRect(m_hWnd, &du);
    const int margin = du.left, gap = du.top, line = du.right, buttonCy = du.bottom;
    RECT sizes{BUTTON_CX, CHECK_CX, STATUS_MIN_CX, 0};
    MapDialogRect(m_hWnd, &sizes);
    const int buttonCx = sizes.left, checkCx = sizes.top;
    const int width = std::max<int>(client.right - 2 * margin, 0);
    const auto place = [&](int id, int x, int y, int cx, int cy) {
        SetWindowPos(Control(id), nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
    };

    int y = margin;
    place(IDC_GANG_PACKAGE, margin, y, width, line);
    y += line + gap;
    place(IDC_GANG_NOTICE, margin, y, width, line);
    y += line + gap;

    const int bottomY = client.bottom - margin - buttonCy;
    place(IDCANCEL, client.right - margin - buttonCx, bottomY, buttonCx, buttonCy);
    place(IDC_GANG_REWRITE, client.right - margin - buttonCx - gap - checkCx, bottomY, checkCx,
          buttonCy);
    place(IDC_GANG_COUNTERS, margin, bottomY, std::max(width - buttonCx - checkCx - 2 * gap, 0),
          buttonCy);

    // The hints take as many lines as they need, above the bottom row.
    int listBottom = bottomY - gap;
    const HWND hints = Control(IDC_GANG_HINTS);
    if (!m_hints.empty()) {
        std::string text;
        for (const std::string& hint : m_hints) {
            text += (text.empty() ? "" : "\r\n") + hint;
        }
        const std::wstring wide = Widen(text);
        SetWindowTextW(hints, wide.c_str());
        RECT needed{0, 0, width, 0};
        const HDC dc = GetDC(hints);
        const HGDIOBJ oldFont =
            SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageW(hints, WM_GETFONT, 0, 0)));
        DrawTextW(dc, wide.c_str(), -1, &needed, DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
        SelectObject(dc, oldFont);
        ReleaseDC(hints, dc);
        listBottom -= needed.bottom + gap;
        place(IDC_GANG_HINTS, margin, listBottom + gap, width, needed.bottom);
        ShowWindow(hints, SW_SHOWNA);
    }
    place(IDC_GANG_PLACES, margin, y, width, std::max(listBottom - y, line));

    // The status column takes the width the others leave.
    RECT listClient{};
    GetClientRect(m_hList, &listClient);
    int others = 0;
    for (int column = 0; column < COLUMNS; ++column) {
        if (column != COL_STATUS) {
            others += static_cast<int>(SendMessageW(m_hList, LVM_GETCOLUMNWIDTH, column, 0));
        }
    }
    SendMessageW(m_hList, LVM_SETCOLUMNWIDTH, COL_STATUS,
                 std::max<LPARAM>(listClient.right - others, sizes.right));
    InvalidateRect(m_hWnd, nullptr, TRUE);
}

ProgressPage& CGangWindow::PageFor(std::size_t index, const std::string& place) {
    const std::wstring name = Widen(place);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = static_cast<int>(index);
    item.pszText = const_cast<wchar_t*>(name.c_str());
    SendMessageW(m_hList, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    RowView& view = m_rows.emplace_back();
    view.place = place;
    SetCell(index, COL_VERSIONS, L"-");
    SetCell(index, COL_STATUS, L"waiting");
    view.percent = 0;
    SetCell(index, COL_PROGRESS, L"0%");
    return m_pages.emplace_back(*this);
}

void CGangWindow::ShowStatus(std::size_t row, const std::string& status) {
    if (!status.empty() && Widen(status) != m_rows[row].status) {
        SetCell(row, COL_STATUS, Widen(status));
        TraceLine("status", "[" + m_rows[row].place + "] " + status);
    }
}

void CGangWindow::SetCell(std::size_t row, Column column, const std::wstring& text) {
    RowView& view = m_rows[row];
    std::wstring* shown = column == COL_VERSIONS ? &view.versions
                          : column == COL_STATUS ? &view.status
                          : column == COL_RESULT ? &view.result
                                                 : nullptr;
    if (shown != nullptr) {
        if (*shown == text) {
            return;
        }
        *shown = text;
    }
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = const_cast<wchar_t*>(text.c_str());
    SendMessageW(m_hList, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
}

bool CGangWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_GANG_REDRAW:
            m_bRedrawPosted.store(false);
            if (!m_bStopping) {
                Refresh();
            }
            return true;
        case WM_GANG_RUN_ENDED:
            // The worker posts this just before it sets its flag: Collect takes the run once the
            // flag is there, else the poll timer does.
            if (!m_bStopping) {
                Draw(m_gang->Collect());
                Refresh();
            }
            return true;
        case WM_GANG_SOUND:
            PlaySuccessSoundResource();
            return true;
        case WM_TIMER:
            if (wParam == IDT_GANG_POLL) {
                OnPollTimer();
            }
            return true;
        case WM_NOTIFY: {
            auto* header = reinterpret_cast<NMHDR*>(lParam);
            if (header->hwndFrom != m_hList || header->code != NM_CUSTOMDRAW) {
                return false;
            }
            SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT,
                              OnCustomDraw(*reinterpret_cast<NMLVCUSTOMDRAW*>(lParam)));
            return true;
        }
        case WM_SIZE:
            if (m_hList != nullptr && wParam != SIZE_MINIMIZED) {
                Layout();
            }
            return true;
        case WM_GETMINMAXINFO:
            if (m_minimumSize.cx > 0) {
                auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
                info->ptMinTrackSize = {m_minimumSize.cx, m_minimumSize.cy};
            }
            return true;
        case WM_CLOSE:
            Reject();
            return true;
        default:
            return false;
    }
}

void CGangWindow::OnCommand(int id, int notification) {
    if (id == IDCANCEL) {
        Reject();
    } else if (id == IDC_GANG_REWRITE && notification == BN_CLICKED) {
        m_bRewrite.store(IsDlgButtonChecked(m_hWnd, IDC_GANG_REWRITE) == BST_CHECKED);
    }
    // Enter (IDOK) never closes the window.
}

void CGangWindow::OnPollTimer() {
    if (m_bStopping) {
        return;
    }
    if (!Writing()) {
        UnblockSessionEnd();
    }
    Draw(m_gang->Collect());
    Clock& clock = m_gang->PollClock();
    if (&clock != &SystemClock::Instance()) {
        // A virtual clock moves on only when someone sleeps: this timer's period is the poll's.
        clock.SleepFor(POLL_INTERVAL_MS);
    }
    Draw(m_gang->Poll());
    Refresh();
}

void CGangWindow::Draw(const std::vector<GangEvent>& events) {
    // The hints of the latest events replace the ones before, as in the Qt window.
    std::vector<std::string> hints;
    for (const GangEvent& event : events) {
        const std::string& place = m_rows[event.place].place;
        switch (event.kind) {
            case GangEvent::Kind::RunStarted:
                m_pages[event.place].ForgetMessage();
                TraceLine("gang", place + " started");
                break;
            case GangEvent::Kind::RunEnded: {
                // The run's last status first: a run that ended between two redraws would go
                // straight to "waiting for the next device" and never show how it ended.
                ShowStatus(event.place, m_pages[event.place].Status());
                const std::string result = ResultText(event.record.outcome, event.message);
                SetCell(event.place, COL_RESULT, Widen(result));
                TraceLine("gang", place + " " + result);
                if (!event.logError.empty()) {
                    m_bLogLost = true;
                    const std::string text = "This run is not in the log: " + event.logError;
                    std::cerr << GetModuleDisplayName() << ": " << text << '\n';
                    hints.push_back(text);
                }
                break;
            }
            case GangEvent::Kind::Hints:
            case GangEvent::Kind::Refused:
                for (const std::string& hint : event.hints) {
                    hints.push_back(hint);
                    TraceLine("hint", hint);
                }
                break;
            case GangEvent::Kind::PlaceFound:
                break;
        }
    }
    if (!hints.empty()) {
        m_hints = std::move(hints);
        Layout();
    }
}

void CGangWindow::Refresh() {
    const std::vector<GangPlace>& places = m_gang->Places();
    for (std::size_t index = 0; index < places.size() && index < m_rows.size(); ++index) {
        const GangPlace& place = places[index];
        std::optional<std::array<std::string, 3>> versions = place.deviceVersions;
        std::int32_t percent = place.percent;
        std::string status = m_pages[index].Status();
        if (const CUpdateRun* run = m_gang->RunAt(index); run != nullptr) {
            percent = run->m_nPercent.load(std::memory_order_acquire);
            versions = ReplyVersions(run->DeviceInfo());
            // A message the run would have shown in a box: in the row until the run's result.
            if (const std::string message = m_pages[index].Message(); !message.empty()) {
                SetCell(index, COL_RESULT, Widen(message));
            }
        } else if (place.state == GangPlace::State::Waiting && place.lastOutcome) {
            status = "waiting for the next device";
        }
        if (versions) {
            SetCell(index, COL_VERSIONS, Widen(VersionsText(*versions)));
        }
        RowView& view = m_rows[index];
        if (percent != view.percent) {
            view.percent = percent;
            SetCell(index, COL_PROGRESS, std::to_wstring(percent) + L"%");
        }
        ShowStatus(index, status);
    }
    const std::wstring counters =
        Widen(CountersText(m_gang->Updated(), m_gang->Failed(), m_gang->Stopped()));
    if (counters != m_counters) {
        m_counters = counters;
        SetDlgItemTextW(m_hWnd, IDC_GANG_COUNTERS, counters.c_str());
        TraceLine("counters", platform::Narrow(counters));
    }
}

LRESULT CGangWindow::OnCustomDraw(NMLVCUSTOMDRAW& draw) {
    switch (draw.nmcd.dwDrawStage) {
        case CDDS_PREPAINT:
            return CDRF_NOTIFYITEMDRAW;
        case CDDS_ITEMPREPAINT:
            return CDRF_NOTIFYSUBITEMDRAW;
        case CDDS_ITEMPREPAINT | CDDS_SUBITEM:
            break;
        default:
            return CDRF_DODEFAULT;
    }
    const auto row = static_cast<std::size_t>(draw.nmcd.dwItemSpec);
    if (draw.iSubItem != COL_PROGRESS || row >= m_rows.size()) {
        return CDRF_DODEFAULT;
    }
    // The bar: a frame, the done part in the selection colour, the percentage over it.
    RECT cell{LVIR_BOUNDS, COL_PROGRESS, 0, 0};
    SendMessageW(m_hList, LVM_GETSUBITEMRECT, row, reinterpret_cast<LPARAM>(&cell));
    const HDC dc = draw.nmcd.hdc;
    FillRect(dc, &cell, GetSysColorBrush(COLOR_WINDOW));
    RECT bar = cell;
    InflateRect(&bar, -3, -2);
    if (bar.right <= bar.left || bar.bottom <= bar.top) {
        return CDRF_SKIPDEFAULT;
    }
    const int percent = std::clamp(m_rows[row].percent, 0, 100);
    FrameRect(dc, &bar, GetSysColorBrush(COLOR_BTNSHADOW));
    RECT inside = bar;
    InflateRect(&inside, -1, -1);
    RECT done = inside;
    done.right = inside.left + (inside.right - inside.left) * percent / 100;
    FillRect(dc, &done, GetSysColorBrush(COLOR_HIGHLIGHT));
    const std::wstring text = std::to_wstring(percent) + L"%";
    // The percentage in the selection's text colour over the done part, in the window's text
    // colour beside it.
    SetBkMode(dc, TRANSPARENT);
    int saved = SaveDC(dc);
    IntersectClipRect(dc, done.left, done.top, done.right, done.bottom);
    SetTextColor(dc, GetSysColor(COLOR_HIGHLIGHTTEXT));
    DrawTextW(dc, text.c_str(), -1, &inside, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    RestoreDC(dc, saved);
    saved = SaveDC(dc);
    ExcludeClipRect(dc, done.left, done.top, done.right, done.bottom);
    SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
    DrawTextW(dc, text.c_str(), -1, &inside, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    RestoreDC(dc, saved);
    return CDRF_SKIPDEFAULT;
}

void CGangWindow::Reject() {
    if (m_bStopping || m_bStopQuestionOpen) {
        return;
    }
    // The polls and the runs go on while the operator is asked: the timer fires in the box's
    // loop too.
    if (m_gang->Busy()) {
        m_bStopQuestionOpen = true;
        const bool yes = AskStopQuestion(m_hWnd);
        m_bStopQuestionOpen = false;
        if (m_bStopping) {
            return;  // the session ended meanwhile
        }
        if (!yes) {
            SetFocus(m_hList);
            return;
        }
    }
    StopRuns();
    EndDialog(m_hWnd, IDCANCEL);
}

bool CGangWindow::Writing() const {
    for (std::size_t index = 0; index < m_gang->Places().size(); ++index) {
        const CUpdateRun* run = m_gang->RunAt(index);
        if (run != nullptr && run->m_bFinished.load(std::memory_order_acquire) == 0 &&
            run->m_bResetSent.load(std::memory_order_acquire)) {
            return true;
        }
    }
    return false;
}

bool CGangWindow::OnQueryEndSession() {
    if (m_bStopping || !Writing()) {
        return true;
    }
    BlockSessionEnd();
    return false;
}

void CGangWindow::OnEndSession() {
    StopRuns();  // waits for the workers, which never wait for the window, and logs their runs
}

void CGangWindow::StopRuns() {
    if (m_bStopping) {
        return;
    }
    m_bStopping = true;
    KillTimer(m_hWnd, IDT_GANG_POLL);
    // A stop closes each run's link at once, so the wait for the workers is short.
    Draw(m_gang->StopAll());
    Refresh();
}

}  // namespace tarv
