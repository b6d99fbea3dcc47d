// The pages' templates as the dialog manager makes them: the welcome page's release notes are a
// read-only box with a border that scrolls both ways as the caret moves, without scroll bars and
// without wrapping, as the Qt page's box is.
#include "winapp/dialog_resource.h"
// (windows.h first, through the header above: the headers below expect its types.)
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

namespace tarv {
namespace {

constexpr DWORD NOTES_STYLE = ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL | ES_AUTOVSCROLL |
                              ES_WANTRETURN | WS_BORDER | WS_TABSTOP;
constexpr DWORD SCROLL_BARS = WS_VSCROLL | WS_HSCROLL;

const ControlTemplate& Notes() {
    for (const ControlTemplate& c : WelcomeTemplate().controls) {
        if (c.id == IDC_NOTES) {
            return c;
        }
    }
    throw std::logic_error("the welcome page has no notes box");
}

TEST(NotesBox, TheTemplatesStyleHasNoScrollBars) {
    const DWORD style = ControlStyle(Notes().kind, Notes().style);
    EXPECT_EQ(style & NOTES_STYLE, NOTES_STYLE) << std::hex << style;
    EXPECT_EQ(style & SCROLL_BARS, 0u) << std::hex << style;
}

// The box the dialog manager makes of the records: its style, and a line longer than the box
// that stays one line (a box that wraps makes several of it).
TEST(NotesBox, TheWelcomePagesBoxScrollsALongLineInsteadOfWrappingIt) {
    const CDialogResource resource(WelcomeTemplate(), 0);
    // The page's style has no WS_VISIBLE: it is made and never shown.
    HWND page = CreateDialogIndirectParamW(
        GetModuleHandleW(nullptr), resource.Template(), nullptr,
        [](HWND, UINT, WPARAM, LPARAM) -> INT_PTR { return 0; }, 0);
    ASSERT_NE(page, nullptr) << GetLastError();
    HWND notes = GetDlgItem(page, IDC_NOTES);
    ASSERT_NE(notes, nullptr);

    // The dialog manager draws a control's border as a sunken edge: WS_BORDER becomes
    // WS_EX_CLIENTEDGE.
    const auto style = static_cast<DWORD>(GetWindowLongW(notes, GWL_STYLE));
    const auto extended = static_cast<DWORD>(GetWindowLongW(notes, GWL_EXSTYLE));
    EXPECT_EQ(style & NOTES_STYLE & ~WS_BORDER, NOTES_STYLE & ~WS_BORDER) << std::hex << style;
    EXPECT_TRUE((style & WS_BORDER) != 0 || (extended & WS_EX_CLIENTEDGE) != 0)
        << std::hex << style << " " << extended;
    EXPECT_EQ(style & SCROLL_BARS, 0u) << std::hex << style;

    const std::wstring text = L"\r\n\r\n\r\n" + std::wstring(400, L'x') + L"\r\nend\r\n";
    SetWindowTextW(notes, text.c_str());
    EXPECT_EQ(SendMessageW(notes, EM_GETLINECOUNT, 0, 0), 6);
    DestroyWindow(page);
}

}  // namespace
}  // namespace tarv
