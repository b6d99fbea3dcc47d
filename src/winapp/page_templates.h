// The pages' templates of the Qt wizard (wizard/dialog_templates.h), where windows.h is included.
//
// That header names the dialog manager's IDOK and IDCANCEL as constants of its own, which
// windows.h has as macros of the same values: the macros are set aside while it is read. After
// this header, IDOK and IDCANCEL are the system's macros again, with the templates' values.
#pragma once

// windows.h first: the templates' header is read after it, with its two macros set aside.
#include <windows.h>

namespace tarv::win {
inline constexpr int SYSTEM_IDOK = IDOK;
inline constexpr int SYSTEM_IDCANCEL = IDCANCEL;
}  // namespace tarv::win

#pragma push_macro("IDOK")
#pragma push_macro("IDCANCEL")
#undef IDOK
#undef IDCANCEL
#include "wizard/dialog_templates.h"

static_assert(tarv::IDOK == tarv::win::SYSTEM_IDOK && tarv::IDCANCEL == tarv::win::SYSTEM_IDCANCEL,
              "the templates' button ids are the dialog manager's");
#pragma pop_macro("IDOK")
#pragma pop_macro("IDCANCEL")
