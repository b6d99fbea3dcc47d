// The user's request to stop the program, as something the main thread can wait for: Ctrl-C,
// a request to end (SIGTERM; Ctrl-Break on Windows) and a terminal that goes away (SIGHUP; the
// console window closed, the user logging off or the machine shutting down on Windows).
//
// The system's handler only records which came first and notifies a wake-up; the main thread
// waits on it next to its other wake-ups and does the stopping itself. The program then ends
// with 128 + the number, on Windows as well (2 for Ctrl-C, 15 for Ctrl-Break, 1 for a closed
// console), so scripts read the same status on both systems.
#pragma once

#include <memory>

#include "platform/console.h"

namespace tarv::platform {

// The numbers, as POSIX gives them.
inline constexpr int STOP_HANG_UP = 1;
inline constexpr int STOP_INTERRUPT = 2;
inline constexpr int STOP_TERMINATE = 15;

// Catches the stop requests for the rest of the process, and on POSIX ignores SIGPIPE so that a
// reader that goes away only makes writes fail. First thing in main, before any file is read: a
// request that comes while the package loads is kept for the first look. Again is harmless.
void InstallStopSignals();

// The first request that came (STOP_*), 0 before any.
int StopSignalNumber();
// Notified once a request has come, and never drained.
const Wakeup& StopWakeup();

// Keeps the stop requests off the calling thread while it lives: a thread started meanwhile
// does not get them either, so that they reach the main thread only and cut no worker's read or
// sleep short. (Windows hands them to a thread of their own anyway.)
class BlockStopSignals {
  public:
    BlockStopSignals();
    ~BlockStopSignals();
    BlockStopSignals(const BlockStopSignals&) = delete;
    BlockStopSignals& operator=(const BlockStopSignals&) = delete;

  private:
    struct Saved;
    std::unique_ptr<Saved> m_saved;
};

}  // namespace tarv::platform
