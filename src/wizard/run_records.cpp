/*
 * Keeps the run database's notices and today's counts for the windows, on top of a CRunRecorder
 * that may be null. Every notice passes through Add, which traces it once and keeps it, so a
 * window can show the whole list. With no recorder, Collect gives false, TodayText an empty string
 * and Finish 0.
 */
#include "wizard/run_records.h"

#include <iostream>
#include <utility>

#include "package/package.h"
#include "wizard/trace.h"

namespace tarv {

std::string TodayCountsText(const DayCounts& counts) {
    return "Today: " + std::to_string(counts.successes) + " updated, " +
           std::to_string(counts.failures) + " failed";
}

void RunRecords::Use(CRunRecorder* recorder, std::string stationName,
                     const std::string& startupError) {
    m_pRecorder = recorder;
    m_stationName = std::move(stationName);
    if (!startupError.empty()) {
        // The start-up error becomes the first notice, so Active is true even with no recorder.
        Add(RecordsNotKeptText(startupError));
    }
}

void RunRecords::Add(std::string text) {
    TraceLine("records", text);
    m_notices.push_back(std::move(text));
}

bool RunRecords::Collect() {
    if (m_pRecorder == nullptr) {
        return false;
    }
    std::vector<std::string> notices = m_pRecorder->TakeNotices();
    for (std::string& text : notices) {
        Add(std::move(text));
    }
    // Only the count matters here: the strings were moved out but the vector keeps its size.
    return !notices.empty();
}

std::string RunRecords::TodayText() const {
    if (m_pRecorder == nullptr) {
        return {};
    }
    const std::optional<DayCounts> today = m_pRecorder->Today();
    return today ? TodayCountsText(*today) : std::string();
}

std::uint64_t RunRecords::Finish() {
    if (m_pRecorder == nullptr) {
        return 0;
    }
    // Flushing before Collect lets notices from the last rows' writes arrive; Unwritten then
    // counts what still did not go in.
    m_pRecorder->Flush(RECORDER_FINAL_WAIT);
    Collect();
    const std::uint64_t lost = m_pRecorder->Unwritten();
    if (lost > 0) {
        // The window has gone: nobody is there to read a box.
        const std::string text = RecordsLostText(lost, m_pRecorder->Path());
        std::cerr << GetModuleDisplayName() << ": " << text << '\n';
        TraceLine("records", text);
    }
    return lost;
}

}  // namespace tarv
