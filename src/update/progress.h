// The progress bar's percentage and the status line's time estimate.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace tarv {

// The counters the percentage comes from. One per run; only the run's worker writes them.
struct UpdateProgress {
    std::uint8_t basePercent = 0;  // the bar's share for the preparation: 10, 20 or 30
    std::uint32_t totalUnits = 0;  // the payload in units of 1024 bytes
    std::uint32_t unitsDone = 0;   // never above totalUnits

    bool operator==(const UpdateProgress&) const = default;
};

// basePercent + (100 - basePercent) x unitsDone / totalUnits, in 32 bits and rounded down. With
// totalUnits 0 (a payload of less than 1 KiB) there is nothing to count: basePercent.
std::int32_t ProgressPercent(const UpdateProgress& progress);

// The estimate when the program length has been checked, for a payload of `payloadLength`
// bytes: 32 ms a unit, 34 ms per 4 units, and 4 s.
std::uint32_t InitialTimeLeftMs(std::uint32_t payloadLength);

// a - b, stopping at 0: every step of the estimate takes off this way.
constexpr std::uint32_t TakeOff(std::uint32_t a, std::uint32_t b) {
    return a > b ? a - b : 0;
}

// The model's pace, for the erase before any erase has been timed: 34 ms a block.
inline constexpr std::uint32_t MODEL_ERASE_BLOCK_MS = 34;

// The time a run's erases and writes still take, from this run's own pace: the milliseconds per
// data report and per erased block measured so far, applied to the reports and blocks still to
// go. The model above assumes one device at one pace; a real device is as fast as its flash,
// its hub and the host's scheduling make it, and only the run itself can tell.
//
// The run plans the whole of its writes once the package has passed its checks, then tells each
// erase when it is done and each write call as it goes (its reports and milliseconds since its
// command went out). Until MIN_MEASURED_REPORTS reports have been timed there is no estimate: a
// few reports say too little about a pace that is a millisecond each.
class CPaceEstimate {
  public:
    static constexpr std::uint64_t MIN_MEASURED_REPORTS = 256;  // 16 KiB, one status line

    // The data reports to send and the blocks to erase from the first erase to the run's end.
    void Plan(std::uint64_t reports, std::uint64_t blocks);
    // An erase of `blocks` blocks has answered, `ms` after its command.
    void Erased(std::uint32_t blocks, std::uint32_t ms);
    // The write call under way has sent `reports` data reports in the `ms` since its command.
    void Writing(std::uint64_t reports, std::uint32_t ms);
    // The write call under way has ended after `reports` reports and `ms`.
    void Written(std::uint64_t reports, std::uint32_t ms);

    // What is left at the measured pace (an erase not yet timed at the model's 34 ms a block),
    // rounded to the millisecond; nothing until enough reports have been timed.
    std::optional<std::uint32_t> TimeLeftMs() const;

  private:
    std::uint64_t m_nPlannedReports = 0;
    std::uint64_t m_nPlannedBlocks = 0;
    std::uint64_t m_nReportsDone = 0;  // in the write calls that have ended
    std::uint64_t m_nWriteMs = 0;
    std::uint64_t m_nCallReports = 0;  // in the write call under way
    std::uint64_t m_nCallMs = 0;
    std::uint64_t m_nBlocksDone = 0;
    std::uint64_t m_nEraseMs = 0;
};

// The status line during a page write, for the estimate after its 512 ms step:
// "Update:45% complete,abount 1 minute 5 second need..." and its three other wordings.
std::string ProgressStatusText(std::int32_t percent, std::uint32_t timeLeftMs);

}  // namespace tarv
