// Ctrl-C, a request to end and a closed terminal (platform/stop_signals.h) as the console's
// loops look at them.
//
// The main thread waits on the stop wake-up next to its other wake-ups and does the stopping
// itself: the run is stopped, its log line written, the summary printed, and the program ends
// with 128 + the request's number.
#pragma once

#include <cstdint>

#include "base/clock.h"
#include "platform/stop_signals.h"

namespace tarv::cli {

// The process's stop requests, as installed by platform::InstallStopSignals.
class CStopSignal {
  public:
    // True once one of the requests has come.
    bool Raised() const { return platform::StopSignalNumber() != 0; }
    // The first request that came, 0 before any.
    int Number() const { return platform::StopSignalNumber(); }
    // Notified once a request has come.
    const platform::Wakeup& Wakeup() const { return platform::StopWakeup(); }

    // Sleeps `ms` on `clock` in short slices, so that a request ends the sleep within a slice.
    // Returns false when the request came (at once if it had come before).
    bool SleepFor(Clock& clock, std::uint32_t ms) const;
};

// The exit status of a program ended by request `number`.
constexpr int ExitStatusForSignal(int number) {
    return 128 + number;
}

}  // namespace tarv::cli
