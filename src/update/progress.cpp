/*
 * Computes the percentage, the time-left estimates and the status line of an update. CPaceEstimate
 * is Planned first; Erased and Written accumulate measured times, while Writing holds a write
 * still under way so TimeLeftMs counts it before it ends.
 */
#include "update/progress.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace tarv {

std::int32_t ProgressPercent(const UpdateProgress& progress) {
    // With no units the bar stays at basePercent; otherwise units fill the rest: base 10 with 30
    // of 60 units gives 10 + 90*30/60 = 55.
    if (progress.totalUnits == 0) {
        return progress.basePercent;
    }
    const std::uint32_t share = static_cast<std::uint32_t>(100 - progress.basePercent);
    return static_cast<std::int32_t>(progress.basePercent +
                                     share * progress.unitsDone / progress.totalUnits);
}

std::uint32_t InitialTimeLeftMs(std::uint32_t payloadLength) {
    // One unit per 1024 bytes past 128, 32 ms each, plus 34 ms per four units and 4000 ms fixed:
    // 4224 bytes give 4 units, 128 + 34 + 4000 = 4162 ms.
    const std::uint32_t units = (payloadLength - 128) / 1024;
    return 32 * units + 34 * (units / 4) + 4000;
}

void CPaceEstimate::Plan(std::uint64_t reports, std::uint64_t blocks) {
    *this = CPaceEstimate{};
    m_nPlannedReports = reports;
    m_nPlannedBlocks = blocks;
}

void CPaceEstimate::Erased(std::uint32_t blocks, std::uint32_t ms) {
    m_nBlocksDone += blocks;
    m_nEraseMs += ms;
}

void CPaceEstimate::Writing(std::uint64_t reports, std::uint32_t ms) {
    m_nCallReports = reports;
    m_nCallMs = ms;
}

void CPaceEstimate::Written(std::uint64_t reports, std::uint32_t ms) {
    m_nReportsDone += reports;
    m_nWriteMs += ms;
    m_nCallReports = 0;
    m_nCallMs = 0;
}

std::optional<std::uint32_t> CPaceEstimate::TimeLeftMs() const {
    const std::uint64_t reports = m_nReportsDone + m_nCallReports;
    // Too few measured reports give no estimate at all.
    if (reports < MIN_MEASURED_REPORTS) {
        return std::nullopt;
    }
    const double msPerReport =
        static_cast<double>(m_nWriteMs + m_nCallMs) / static_cast<double>(reports);
    const double msPerBlock =
        m_nBlocksDone > 0 ? static_cast<double>(m_nEraseMs) / static_cast<double>(m_nBlocksDone)
                          : static_cast<double>(MODEL_ERASE_BLOCK_MS);
    // min keeps the remaining counts at zero when more was done than planned.
    const std::uint64_t reportsLeft = m_nPlannedReports - std::min(m_nPlannedReports, reports);
    const std::uint64_t blocksLeft = m_nPlannedBlocks - std::min(m_nPlannedBlocks, m_nBlocksDone);
    const double left = static_cast<double>(reportsLeft) * msPerReport +
                        static_cast<double>(blocksLeft) * msPerBlock;
    // Rounds to the nearest millisecond and caps at the uint32 maximum.
    return static_cast<std::uint32_t>(
        std::min(left + 0.5, static_cast<double>(std::numeric_limits<std::uint32_t>::max())));
}

std::string ProgressStatusText(std::int32_t percent, std::uint32_t timeLeftMs) {
    const std::uint32_t seconds = timeLeftMs / 1000;
    const unsigned minutes = seconds / 60;
    const unsigned rest = seconds % 60;
    char text[160];
    // Wording follows which parts are nonzero: 125000 ms gives 2 minute 5 second, 120000 gives 2
    // minute, and under 1000 gives 0 seconds.
    if (minutes > 0 && rest > 0) {
        std::snprintf(text, sizeof text, "Update:%d%% complete,abount %u minute %u second need...",
                      percent, minutes, rest);
    } else if (minutes > 0) {
        std::snprintf(text, sizeof text, "Update:%d%% complete,abount %u minute need...", percent,
                      minutes);
    } else if (rest > 0) {
        std::snprintf(text, sizeof text, "Update:%d%% complete,abount %u seconds need ...", percent,
                      rest);
    } else {
        std::snprintf(text, sizeof text, "Update:%d%% complete,abount 0 seconds need ...", percent);
    }
    return text;
}

}  // namespace tarv
