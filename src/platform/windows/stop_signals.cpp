#include <windows.h>
// (windows.h first: the headers below expect its types.)
#include <atomic>

#include "platform/stop_signals.h"

namespace tarv::platform {
namespace {

std::atomic<int> g_nStopSignal{0};

Wakeup& TheStopWakeup() {
    static Wakeup* const wakeup = new Wakeup;  // a request may come while the program ends
    return *wakeup;
}

// The system calls this on a thread of its own.
BOOL WINAPI OnConsoleEvent(DWORD event) {
    int number = 0;
    switch (event) {
        case CTRL_C_EVENT:
            number = STOP_INTERRUPT;
            break;
        case CTRL_BREAK_EVENT:
            number = STOP_TERMINATE;
            break;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            number = STOP_HANG_UP;
            break;
        default:
            return FALSE;
    }
    int none = 0;
    g_nStopSignal.compare_exchange_strong(none, number);
    TheStopWakeup().Notify();
    if (number == STOP_HANG_UP) {
        // The system ends the process as soon as this returns (or a few seconds after the event
        // at the latest): wait here while the main thread stops the run, writes its log line and
        // ends the program itself.
        Sleep(INFINITE);
    }
    return TRUE;
}

}  // namespace

struct BlockStopSignals::Saved {};

void InstallStopSignals() {
    TheStopWakeup();
    SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
}

int StopSignalNumber() {
    return g_nStopSignal.load();
}

const Wakeup& StopWakeup() {
    return TheStopWakeup();
}

// The requests come on a thread of the system's: no thread of ours needs keeping from them.
BlockStopSignals::BlockStopSignals() = default;
BlockStopSignals::~BlockStopSignals() = default;

}  // namespace tarv::platform
