// A page's template as the dialog manager reads it: the records a resource compiler would have
// written for it, made in memory from the template data the Qt wizard uses too.
#pragma once

// windows.h first, for the types of the records (page_templates.h includes it).
#include "winapp/page_templates.h"
//
#include <cstdint>
#include <vector>

namespace tarv {

// The pages' font, which sets their dialog units.
inline constexpr wchar_t DIALOG_FONT[] = L"MS Shell Dlg";
inline constexpr std::uint16_t DIALOG_FONT_POINTS = 8;

// One DLGTEMPLATE (caption, DS_SETFONT with DIALOG_FONT) and a DLGITEMTEMPLATE per control, in
// the template's order, which is the tab order. The picture control shows the bitmap resource
// `pictureId` of the module the dialog is made from.
class CDialogResource {
  public:
    CDialogResource(const DialogTemplate& dialog, std::uint16_t pictureId);

    // For DialogBoxIndirectParamW; valid as long as this object is.
    const DLGTEMPLATE* Template() const {
        return reinterpret_cast<const DLGTEMPLATE*>(m_words.data());
    }

  private:
    void Word(std::uint16_t value) { m_words.push_back(value); }
    void Dword(std::uint32_t value);
    void Text(const char* utf8);        // a NUL-terminated UTF-16 string
    void Ordinal(std::uint16_t value);  // 0xFFFF, then the number
    void AlignToDword();

    // Words, so that the records start on the DWORD boundaries the dialog manager expects (the
    // allocation is aligned further than that).
    std::vector<WORD> m_words;
};

// The window style of a control of `kind` with the template's `style` flags.
DWORD ControlStyle(ControlKind kind, std::uint32_t style);

}  // namespace tarv
