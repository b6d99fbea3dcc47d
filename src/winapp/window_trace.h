// For tests of the real program: with TARV_TRACE_WINDOWS=1 in its environment, the wizard says
// on stdout each window it shows ("window: tarv::CWelcomeDlg Updata tools V1.2"; a message box
// with its text: "window: MessageBox tarv-updater: No device, ..."), each status line the
// progress page shows ("status: Updata success !") and each success sound it asks for, so that
// a test that starts it under Wine knows where it is. Nothing for a user. The lines are
// src/wizard/trace.h's; this hooks the thread's windows and names the pages.
#pragma once

// windows.h first, for HWND.
#include <windows.h>
//
#include "wizard/trace.h"

namespace tarv {

// Installs the trace on the calling thread, the user-interface thread, when the environment
// asks for it.
void TraceWindowsWhenAsked();
inline bool TracingWindows() {
    return Tracing();
}

// Which page `window` is ("tarv::CWelcomeDlg"), for the trace and the simulated operator.
// `kind` must live as long as the program; null for a window that is no page.
void SetWindowKind(HWND window, const char* kind);
const char* WindowKind(HWND window);
// Before the window goes (WM_NCDESTROY).
void ForgetWindowKind(HWND window);

}  // namespace tarv
