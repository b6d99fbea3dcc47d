// The record of one run: what the run database keeps of it, and what the log's line says.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "update/update_run.h"

namespace tarv {

// How many steps a record times, and their names, in the order a run takes them: the query,
// the reset with the reconnection, the checks, the map area, the sound area, the two records
// and the finish command.
inline constexpr std::size_t RECORD_STEP_COUNT = 7;
inline constexpr std::array<const char*, RECORD_STEP_COUNT> RECORD_STEP_NAMES = {
    "query", "reset", "checks", "map", "sound", "records", "finish"};

// Where the unit's identity came from.
enum class UnitSource {
    None,      // neither the device nor the operator said
    Serial,    // the device's USB serial number string
    Operator,  // given by the operator (--unit, the wizard's Unit field)
};
// "serial", "operator", or an empty text for None.
const char* UnitSourceName(UnitSource source);

struct RunRecord {
    std::string runId;  // a UUID, made as the run starts
    std::string station;
    std::string place;       // where the device is plugged in; empty where that cannot be told
    std::string devicePath;  // the node the run opened
    std::string unit;        // the unit's identity; empty when none is known
    UnitSource unitSource = UnitSource::None;
    std::string programVersion;  // this updater's
    std::chrono::system_clock::time_point start;
    std::uint32_t durationMs = 0;
    // Program, sound and map versions as the device reported them before the run; nothing
    // when it did not answer with them.
    std::optional<std::array<std::string, 3>> deviceVersions;
    std::array<std::string, 3> packageVersions;
    std::string packagePath;    // absolute
    std::string packageSha256;  // hex; empty when the load did not hash the file
    RunOutcome outcome = RunOutcome::Running;
    std::string message;  // the failing step's message; empty when none
    // Milliseconds each step took, -1 for a step the run did not reach.
    std::array<std::int64_t, RECORD_STEP_COUNT> stepMs{-1, -1, -1, -1, -1, -1, -1};
};

// A new run id: a random (version 4) UUID in its usual text form, lower case.
std::string NewRunId();

// `at` in ISO 8601, UTC, with milliseconds: "2026-12-13T23:17:46.123Z".
std::string IsoUtc(std::chrono::system_clock::time_point at);
// The local calendar day of `at`: "2026-12-13".
std::string LocalDay(std::chrono::system_clock::time_point at);

}  // namespace tarv
