// The program's message boxes: the system's own (MessageBoxW), captioned with the display name
// (the executable's file name without its extension), the text converted from UTF-8.
//
// A Yes/No box has no Cancel: Esc and the close box do nothing in it, so no stray key decides
// for the user; only Yes or No answer it (or a stop, through CloseBox). The stop question is the
// one exception: there Esc and the close box answer No, the safe answer.
#pragma once

// windows.h first, for HWND.
#include <windows.h>
//
#include <string_view>

#include "update/progress_page.h"

namespace tarv {

// The standard box: the text, the buttons and the warning icon. Waits for the answer.
MessageAnswer ShowStandardMessage(HWND owner, std::string_view text,
                                  MessageButtons buttons = MessageButtons::Ok);

// A box owned by a page, with an OK button and no icon ("No device, ..."). Waits for OK.
void ShowPageMessage(HWND page, std::string_view text);

// MessageBoxW with `type` (MB_ flags) and the program's caption. While it is open, `*box` holds
// its window, so that a stop, elsewhere on the user-interface thread, can answer it with
// CloseBox; null again once it has closed. Returns the button pressed (IDOK, IDYES, ...).
int RunMessageBox(HWND owner, std::string_view text, UINT type, HWND* box);

// Answers the open box `box` with `button`, as if pressed. Nothing when `box` is null.
void CloseBox(HWND box, int button);

// The question before runs are stopped (MSG_STOP_QUESTION), as every window asks it: No is the
// default, and Enter, Esc and the close box answer No, so that only a deliberate Yes stops a
// run. True for Yes.
bool AskStopQuestion(HWND owner);

}  // namespace tarv
