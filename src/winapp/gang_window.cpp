/*
 * A resizable dialog lists a station's places, one row each, under the package text and a notice,
 * above hints, counters, a rewrite check box and Quit. It is the StationView of the StationModel
 * it owns: the model fills the list through AddRow and the Show methods. Workers call the Post
 * methods, whose messages OnMessage later hands to the model on the user-interface thread. The
 * model begins in OnInitDialog once the controls exist and the window shows, and a poll timer then
 * feeds OnPollTimer until StopPolling kills it. The progress column is custom-drawn as a bar from
 * the model's rows, and every way of closing asks the model first.
 */
#include "winapp/gang_window.h"

#include <algorithm>

#include "platform/windows/text.h"
#include "station/poll_state.h"
#include "update/messages.h"
#include "winapp/message_box.h"
#include "winapp/success_sound.h"
#include "winapp/update_app.h"
#include "wizard/station_texts.h"

namespace tarv {
namespace {

using platform::Widen;

// The workers' requests, each carried out on the user-interface thread; none carries a value.
constexpr UINT WM_GANG_REDRAW = WM_APP + 1101;
constexpr UINT WM_GANG_RUN_ENDED = WM_APP + 1102;
constexpr UINT WM_GANG_SOUND = WM_APP + 1103;

// The only timer id; a WM_TIMER with any other id is still reported handled, with nothing done.
constexpr UINT_PTR IDT_GANG_POLL = 1;

// Ids of the controls MakeControls creates by hand; Quit uses IDCANCEL instead, so the button and
// Escape take one path.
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
constexpr int COLUMN_CX[COLUMNS] = {70, 80, 70, 0, 130};
// The width a 0 in COLUMN_CX gets when the columns are made, and the least Layout ever gives the
// status column.
constexpr int STATUS_MIN_CX = 100;

// A frame without controls: they are made on WM_INITDIALOG, the list among them, and the
// caption is set there (it carries the program's name).
constexpr DialogTemplate GANG_TEMPLATE{0, "", WINDOW_CX, WINDOW_CY, {}};

}  // namespace

// --- The window ---------------------------------------------------------------------------------

CGangWindow::CGangWindow(CUpdateApp& app, DeviceRig& rig, const CUpdatePackage& package,
                         CRunLog* log)
    : CPage(app, GANG_TEMPLATE, GANG_WINDOW),
      m_package(package),
      m_model(std::make_unique<StationModel>(static_cast<StationView&>(*this), rig, package, log,
                                             &app.Records())) {}

CGangWindow::~CGangWindow() {
    // The window has gone by now: what the stop returns is not drawn.
    m_model.reset();
}

// Returns false because focus is set on the list here; true would let the dialog manager move
// focus to the first tab stop.
bool CGangWindow::OnInitDialog() {
    SetWindowTextW(m_hWnd, Widen(StationWindowTitle()).c_str());
    // A station with many places wants a larger list: the frame can be pulled wider and taller
    // than the first size, never smaller.
    SetWindowLongPtrW(m_hWnd, GWL_STYLE,
                      GetWindowLongPtrW(m_hWnd, GWL_STYLE) | WS_THICKFRAME | WS_MAXIMIZEBOX);
    // SWP_FRAMECHANGED makes the new frame style take effect before the window rect is read, so
    // the stored minimum includes the thick frame.
    SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    RECT frame{};
    GetWindowRect(m_hWnd, &frame);
    m_minimumSize = {frame.right - frame.left, frame.bottom - frame.top};
    // Controls first: Layout finds them by id and reads the list's column widths.
    MakeControls();
    Layout();

    // The window shows before the first runs start, and they start with the window there for
    // their pages to post to.
    ShowWindow(m_hWnd, SW_SHOWNORMAL);
    SetFocus(m_hList);
    m_model->Begin();
    // Polling starts only after Begin, so OnPollTimer never reaches a model that has not begun.
    SetTimer(m_hWnd, IDT_GANG_POLL, POLL_INTERVAL_MS, nullptr);
    return false;
}

void CGangWindow::MakeControls() {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    // Controls made with CreateWindowExW draw in the system font unless given one, so each gets
    // the dialog's own.
    const auto font = static_cast<WPARAM>(SendMessageW(m_hWnd, WM_GETFONT, 0, 0));
    // In tab order: the list, the check box, Quit. Statics name no mnemonics: their texts are
    // versions, places and messages.
    const auto make = [&](DWORD exStyle, const wchar_t* cls, const std::wstring& text, DWORD style,
                          int id) {
        // Made at zero size; Layout gives each its place.
        const HWND control = CreateWindowExW(
            exStyle, cls, text.c_str(), WS_CHILD | WS_VISIBLE | style, 0, 0, 0, 0, m_hWnd,
            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
        SendMessageW(control, WM_SETFONT, font, FALSE);
        return control;
    };
    make(0, L"STATIC", Widen(StationPackageText(m_package)), SS_LEFT | SS_NOPREFIX,
         IDC_GANG_PACKAGE);
    make(0, L"STATIC", Widen(NOTICE_NEXT_DEVICE), SS_LEFT | SS_NOPREFIX, IDC_GANG_NOTICE);
    m_hList = make(WS_EX_CLIENTEDGE, WC_LISTVIEWW, L"",
                   WS_TABSTOP | WS_GROUP | LVS_REPORT | LVS_NOSORTHEADER | LVS_SINGLESEL,
                   IDC_GANG_PLACES);
    SendMessageW(m_hList, LVM_SETEXTENDEDLISTVIEWSTYLE, 0,
                 LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES | LVS_EX_DOUBLEBUFFER);
    for (int column = 0; column < COLUMNS; ++column) {
        // Dialog units become pixels through MapDialogRect; the status column starts at its
        // minimum and Layout widens it.
        RECT width{0, 0, COLUMN_CX[column] > 0 ? COLUMN_CX[column] : STATUS_MIN_CX, 0};
        MapDialogRect(m_hWnd, &width);
        std::wstring title = Widen(STATION_COLUMN_TITLES[static_cast<std::size_t>(column)]);
        LVCOLUMNW lvc{};
        lvc.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
        lvc.pszText = title.data();
        lvc.cx = width.right;
        lvc.iSubItem = column;
        SendMessageW(m_hList, LVM_INSERTCOLUMNW, static_cast<WPARAM>(column),
                     reinterpret_cast<LPARAM>(&lvc));
    }
    make(0, L"STATIC", L"", SS_LEFT | SS_NOPREFIX, IDC_GANG_HINTS);
    ShowWindow(Control(IDC_GANG_HINTS), SW_HIDE);  // until there is something to say
    make(0, L"STATIC", L"", SS_LEFT | SS_NOPREFIX | SS_CENTERIMAGE, IDC_GANG_COUNTERS);
    make(0, L"BUTTON", Widen(STATION_REWRITE), WS_TABSTOP | WS_GROUP | BS_AUTOCHECKBOX,
         IDC_GANG_REWRITE);
    make(0, L"BUTTON", Widen(STATION_QUIT), WS_TABSTOP | WS_GROUP | BS_PUSHBUTTON, IDCANCEL);
}

void CGangWindow::Layout() {
    RECT client{};
    GetClientRect(m_hWnd, &client);
    // Four dialog-unit lengths converted in one call by riding in a RECT's fields; the second RECT
    // does the same for the widths, its bottom unused.
    RECT du{MARGIN, GAP, LINE_CY, BUTTON_CY};
    MapDialogRect(m_hWnd, &du);
    const int margin = du.left, gap = du.top, line = du.right, buttonCy = du.bottom;
    RECT sizes{BUTTON_CX, CHECK_CX, STATUS_MIN_CX, 0};
    MapDialogRect(m_hWnd, &sizes);
    const int buttonCx = sizes.left, checkCx = sizes.top;
    // Clamped at 0 so a window narrower than its margins gives no negative widths.
    const int width = std::max<int>(client.right - 2 * margin, 0);
    const auto place = [&](int id, int x, int y, int cx, int cy) {
        SetWindowPos(Control(id), nullptr, x, y, cx, cy, SWP_NOZORDER | SWP_NOACTIVATE);
    };

    int y = margin;
    place(IDC_GANG_PACKAGE, margin, y, width, line);
    y += line + gap;
    place(IDC_GANG_NOTICE, margin, y, width, line);
    y += line + gap;

    // The bottom row, from the right: Quit, the check box a gap to its left, and the counters in
    // what remains.
    const int bottomY = client.bottom - margin - buttonCy;
    place(IDCANCEL, client.right - margin - buttonCx, bottomY, buttonCx, buttonCy);
    place(IDC_GANG_REWRITE, client.right - margin - buttonCx - gap - checkCx, bottomY, checkCx,
          buttonCy);
    place(IDC_GANG_COUNTERS, margin, bottomY, std::max(width - buttonCx - checkCx - 2 * gap, 0),
          buttonCy);

    // The hints take as many lines as they need, above the bottom row.
    int listBottom = bottomY - gap;
    const HWND hints = Control(IDC_GANG_HINTS);
    // The hints' height at the list's width comes from WrappedTextHeight, and the list gives up
    // that height and one gap.
    if (!m_hints.empty()) {
        SetWindowTextW(hints, m_hints.c_str());
        const int height = WrappedTextHeight(hints, m_hints, width);
        listBottom -= height + gap;
        place(IDC_GANG_HINTS, margin, listBottom + gap, width, height);
        ShowWindow(hints, SW_SHOWNA);
    }
    // At least one line high, so a small window still keeps some of the list.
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
    // Example: a list client 600 pixels wide whose other columns sum to 520 gives the status 80
    // pixels, unless STATUS_MIN_CX in pixels (sizes.right) is larger.
    SendMessageW(m_hList, LVM_SETCOLUMNWIDTH, COL_STATUS,
                 std::max<LPARAM>(listClient.right - others, sizes.right));
    // Erases the whole client so no trace of the controls' old places remains.
    InvalidateRect(m_hWnd, nullptr, TRUE);
}

// The place goes in the first column; the progress cell starts at 0%.
void CGangWindow::AddRow(std::size_t row, const std::string& place) {
    const std::wstring name = Widen(place);
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = static_cast<int>(row);
    item.pszText = const_cast<wchar_t*>(name.c_str());
    SendMessageW(m_hList, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
    SetCell(row, COL_PROGRESS, L"0%");
}

void CGangWindow::ShowCell(std::size_t row, StationColumn column, const std::string& text) {
    SetCell(row, column, Widen(text));
}

void CGangWindow::ShowPercent(std::size_t row, std::int32_t percent) {
    // The text is what a reader of the list gets; the bar is drawn over it.
    SetCell(row, COL_PROGRESS, std::to_wstring(percent) + L"%");
}

// The row travels in wParam and the column in iSubItem; the list view keeps its own copy of the
// text, so a temporary string is enough.
void CGangWindow::SetCell(std::size_t row, StationColumn column, const std::wstring& text) {
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = const_cast<wchar_t*>(text.c_str());
    SendMessageW(m_hList, LVM_SETITEMTEXTW, row, reinterpret_cast<LPARAM>(&item));
}

void CGangWindow::ShowCounters(const std::string& text) {
    SetDlgItemTextW(m_hWnd, IDC_GANG_COUNTERS, Widen(text).c_str());
}

// Joined with CRLF, where a static control breaks lines; laid out again because the hints' height
// sets the list's.
void CGangWindow::ShowHints(const std::vector<std::string>& hints) {
    m_hints.clear();
    for (const std::string& hint : hints) {
        m_hints += (m_hints.empty() ? L"" : L"\r\n") + Widen(hint);
    }
    Layout();
}

// Qualified so the free function of the same name is called rather than this method.
bool CGangWindow::AskStopQuestion() {
    return tarv::AskStopQuestion(m_hWnd);
}

void CGangWindow::StopPolling() {
    KillTimer(m_hWnd, IDT_GANG_POLL);
}

// The workers' requests: posted messages, none with a value.
void CGangWindow::PostRedraw() {
    // PostMessageW returns at once; the handler runs later on the thread that owns the window.
    PostMessageW(m_hWnd, WM_GANG_REDRAW, 0, 0);
}

void CGangWindow::PostRunEnded() {
    PostMessageW(m_hWnd, WM_GANG_RUN_ENDED, 0, 0);
}

void CGangWindow::PostSuccessSound() {
    PostMessageW(m_hWnd, WM_GANG_SOUND, 0, 0);
}

bool CGangWindow::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_GANG_REDRAW:
            m_model->OnRedraw();
            return true;
        case WM_GANG_RUN_ENDED:
            m_model->OnRunEnded();
            return true;
        case WM_GANG_SOUND:
            PlaySuccessSoundResource();
            return true;
        case WM_TIMER:
            if (wParam == IDT_GANG_POLL) {
                m_model->OnPollTimer();
            }
            return true;
        case WM_NOTIFY: {
            // Only the list's custom-draw notifications are answered here.
            auto* header = reinterpret_cast<NMHDR*>(lParam);
            if (header->hwndFrom != m_hList || header->code != NM_CUSTOMDRAW) {
                return false;
            }
            // A dialog procedure hands a notification's result back through DWLP_MSGRESULT, not
            // its return value.
            SetWindowLongPtrW(m_hWnd, DWLP_MSGRESULT,
                              OnCustomDraw(*reinterpret_cast<NMLVCUSTOMDRAW*>(lParam)));
            return true;
        }
        case WM_SIZE:
            // Until MakeControls has made the list there is nothing to lay out, and a minimised
            // window keeps its old layout.
            if (m_hList != nullptr && wParam != SIZE_MINIMIZED) {
                Layout();
            }
            return true;
        case WM_GETMINMAXINFO:
            // Zero until OnInitDialog measured the frame; after that the window cannot be dragged
            // smaller than its first size.
            if (m_minimumSize.cx > 0) {
                auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
                info->ptMinTrackSize = {m_minimumSize.cx, m_minimumSize.cy};
            }
            return true;
        // The close box goes the same way as Quit, through the model.
        case WM_CLOSE:
            Reject();
            return true;
        default:
            return false;
    }
}

void CGangWindow::OnCommand(int id, int notification) {
    // IDCANCEL comes from Quit and from Escape alike.
    if (id == IDCANCEL) {
        Reject();
    } else if (id == IDC_GANG_REWRITE && notification == BN_CLICKED) {
        // BS_AUTOCHECKBOX has already toggled the box when the click arrives, so its state is the
        // new setting.
        m_model->SetRewrite(IsDlgButtonChecked(m_hWnd, IDC_GANG_REWRITE) == BST_CHECKED);
    }
    // Enter (IDOK) never closes the window.
}

LRESULT CGangWindow::OnCustomDraw(NMLVCUSTOMDRAW& draw) {
    // Asking for item, then subitem notifications, lets each progress cell reach the drawing
    // below; everything else draws by default.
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
    // dwItemSpec is the row index; a row past the model's rows is drawn by default.
    const auto row = static_cast<std::size_t>(draw.nmcd.dwItemSpec);
    const std::vector<StationRow>& rows = m_model->Rows();
    if (draw.iSubItem != COL_PROGRESS || row >= rows.size()) {
        return CDRF_DODEFAULT;
    }
    // The bar: a frame, the done part in the selection colour, the percentage over it.
    RECT cell{LVIR_BOUNDS, COL_PROGRESS, 0, 0};
    // For LVM_GETSUBITEMRECT the rect carries the request: left the kind of bounds, top the
    // column.
    SendMessageW(m_hList, LVM_GETSUBITEMRECT, row, reinterpret_cast<LPARAM>(&cell));
    const HDC dc = draw.nmcd.hdc;
    FillRect(dc, &cell, GetSysColorBrush(COLOR_WINDOW));
    RECT bar = cell;
    InflateRect(&bar, -3, -2);
    // A cell too small for the inset shows only its background.
    if (bar.right <= bar.left || bar.bottom <= bar.top) {
        return CDRF_SKIPDEFAULT;
    }
    const int percent = std::clamp(rows[row].percent, 0, 100);
    FrameRect(dc, &bar, GetSysColorBrush(COLOR_BTNSHADOW));
    RECT inside = bar;
    InflateRect(&inside, -1, -1);
    RECT done = inside;
    // Example: an inside 100 pixels wide at 37% gives a done part 37 pixels wide.
    done.right = inside.left + (inside.right - inside.left) * percent / 100;
    FillRect(dc, &done, GetSysColorBrush(COLOR_HIGHLIGHT));
    const std::wstring text = std::to_wstring(percent) + L"%";
    // The percentage in the selection's text colour over the done part, in the window's text
    // colour beside it.
    SetBkMode(dc, TRANSPARENT);
    // The text is drawn twice over the same rect, clipped once to the done part and once outside
    // it, so a digit crossed by the bar's edge shows in both colours; SaveDC and RestoreDC undo
    // each clip and colour.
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
    // Skipping the default keeps the list from drawing the cell's own text over the bar.
    return CDRF_SKIPDEFAULT;
}

void CGangWindow::Reject() {
    // The model decides: Close ends the dialog, Stay puts focus back on the list, and Ignored
    // leaves everything as it is.
    switch (m_model->OnClose()) {
        case StationClose::Close:
            EndDialog(m_hWnd, IDCANCEL);
            break;
        case StationClose::Stay:
            SetFocus(m_hList);
            break;
        case StationClose::Ignored:
            break;
    }
}

bool CGangWindow::OnQueryEndSession() {
    // While the model says the session may not end, BlockSessionEnd is called and the query
    // refused.
    if (m_model->SessionMayEnd()) {
        return true;
    }
    BlockSessionEnd();
    return false;
}

}  // namespace tarv
