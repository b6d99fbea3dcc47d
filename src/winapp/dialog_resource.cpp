#include "winapp/dialog_resource.h"

#include <commctrl.h>

#include "platform/windows/text.h"

namespace tarv {
namespace {

// The predefined classes' ordinals in an item template.
constexpr std::uint16_t CLASS_BUTTON = 0x0080;
constexpr std::uint16_t CLASS_EDIT = 0x0081;
constexpr std::uint16_t CLASS_STATIC = 0x0082;

// A modal page with a caption and a close box, centred on its monitor's work area as the Qt
// pages are.
constexpr DWORD PAGE_STYLE =
    DS_SETFONT | DS_MODALFRAME | DS_CENTER | WS_POPUP | WS_CAPTION | WS_SYSMENU;

std::uint16_t Unit(int value) {
    return static_cast<std::uint16_t>(static_cast<std::int16_t>(value));
}

}  // namespace

DWORD ControlStyle(ControlKind kind, std::uint32_t style) {
    DWORD s = WS_CHILD | WS_VISIBLE;
    if ((style & STYLE_TAB_STOP) != 0) {
        s |= WS_TABSTOP;
    }
    if ((style & STYLE_GROUP) != 0) {
        s |= WS_GROUP;
    }
    switch (kind) {
        case ControlKind::PushButton:
            return s | ((style & STYLE_DEFAULT) != 0 ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
        case ControlKind::CheckBox:
            return s | BS_AUTOCHECKBOX;
        case ControlKind::GroupBox:
            return s | BS_GROUPBOX;
        case ControlKind::Edit:
            // A box with a border that scrolls its text as the caret moves, both ways: a line
            // longer than the box goes on to the right, never wrapped, and there are no scroll
            // bars (the Qt pages' box is the same).
            s |= WS_BORDER | ES_AUTOHSCROLL;
            if ((style & STYLE_MULTI_LINE) != 0) {
                // Return stays in the box, as in any multi-line box; a read-only one ignores it.
                s |= ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN;
            }
            return s | ((style & STYLE_READ_ONLY) != 0 ? ES_READONLY : 0);
        case ControlKind::Static:
            // Status lines and hints carry paths and device names: '&' is no mnemonic there.
            return s | SS_LEFT | SS_NOPREFIX;
        case ControlKind::Picture:
            // The bitmap at its real size, centred in its place and clipped to it: in the
            // dialog font's units the place is narrower than the bitmap, and the controls
            // beside it start where the place ends.
            return s | SS_BITMAP | SS_CENTERIMAGE | ((style & STYLE_SUNKEN) != 0 ? SS_SUNKEN : 0);
        case ControlKind::ProgressBar:
            return s | WS_BORDER;
    }
    return s;
}

CDialogResource::CDialogResource(const DialogTemplate& dialog, std::uint16_t pictureId) {
    // DLGTEMPLATE: style, extended style, the number of items, the place (set by DS_CENTER) and
    // size; then the menu (none), the class (the dialog manager's), the caption and the font.
    Dword(PAGE_STYLE);
    Dword(0);
    Word(static_cast<std::uint16_t>(dialog.controls.size()));
    Word(0);
    Word(0);
    Word(Unit(dialog.cx));
    Word(Unit(dialog.cy));
    Word(0);
    Word(0);
    Text(dialog.caption);
    Word(DIALOG_FONT_POINTS);
    for (const wchar_t* c = DIALOG_FONT; *c != L'\0'; ++c) {
        Word(static_cast<std::uint16_t>(*c));
    }
    Word(0);

    for (const ControlTemplate& c : dialog.controls) {
        // DLGITEMTEMPLATE: style, extended style, place and size, id; then the class, the text
        // and the size of the creation data (none), the whole on a DWORD boundary.
        AlignToDword();
        Dword(ControlStyle(c.kind, c.style));
        Dword(c.kind == ControlKind::Edit ? WS_EX_CLIENTEDGE : 0);
        Word(Unit(c.x));
        Word(Unit(c.y));
        Word(Unit(c.cx));
        Word(Unit(c.cy));
        Word(static_cast<std::uint16_t>(c.id));  // IDC_STATIC is 0xFFFF, as a resource has it
        switch (c.kind) {
            case ControlKind::PushButton:
            case ControlKind::CheckBox:
            case ControlKind::GroupBox:
                Ordinal(CLASS_BUTTON);
                break;
            case ControlKind::Edit:
                Ordinal(CLASS_EDIT);
                break;
            case ControlKind::Static:
            case ControlKind::Picture:
                Ordinal(CLASS_STATIC);
                break;
            case ControlKind::ProgressBar:
                for (const wchar_t* name = PROGRESS_CLASSW; *name != L'\0'; ++name) {
                    Word(static_cast<std::uint16_t>(*name));
                }
                Word(0);
                break;
        }
        if (c.kind == ControlKind::Picture) {
            Ordinal(pictureId);  // the dialog manager loads the bitmap by its number
        } else {
            Text(c.text);
        }
        Word(0);
    }
}

void CDialogResource::Dword(std::uint32_t value) {
    Word(static_cast<std::uint16_t>(value & 0xFFFFu));
    Word(static_cast<std::uint16_t>(value >> 16));
}

void CDialogResource::Text(const char* utf8) {
    for (const wchar_t c : platform::Widen(utf8)) {
        Word(static_cast<std::uint16_t>(c));
    }
    Word(0);
}

void CDialogResource::Ordinal(std::uint16_t value) {
    Word(0xFFFF);
    Word(value);
}

void CDialogResource::AlignToDword() {
    if (m_words.size() % 2 != 0) {
        Word(0);
    }
}

}  // namespace tarv
