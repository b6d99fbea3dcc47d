#include "cli/stop_signal.h"

#include <algorithm>

namespace tarv::cli {
namespace {

constexpr std::uint32_t SLEEP_SLICE_MS = 20;

}  // namespace

bool CStopSignal::SleepFor(Clock& clock, std::uint32_t ms) const {
    while (ms > 0 && !Raised()) {
        // The request is checked before each slice of at most 20 ms; for example, 50 ms sleeps 20,
        // 20 and then 10.
        const std::uint32_t slice = std::min(ms, SLEEP_SLICE_MS);
        clock.SleepFor(slice);
        ms -= slice;
    }
    return !Raised();
}

}  // namespace tarv::cli
