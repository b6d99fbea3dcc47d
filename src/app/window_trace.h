// For tests of the real program: with TARV_TRACE_WINDOWS=1 in its environment, the wizard says
// on stdout each window it shows ("window: tarv::CWelcomeDlg Tarv updater"), so that a test that
// starts it as the menu does knows which page or dialog is up. Nothing for a user. The trace's
// lines are src/wizard/trace.h's; this only hooks the application's windows.
#pragma once

#include <QApplication>

namespace tarv {

// Installs the trace on `application` when the environment asks for it.
void TraceWindowsWhenAsked(QApplication& application);

}  // namespace tarv
