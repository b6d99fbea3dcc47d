// What both of the console's outputs (one device, a gang) share: the style chosen for stdout,
// the terminal's width, and JSON written the same way.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "cli/console_output.h"

namespace tarv::cli {

// Keys in the order a reader expects them, not sorted.
using Json = nlohmann::ordered_json;

// One line of JSON; text that is not UTF-8 is replaced, never thrown on.
std::string Dump(const Json& object);

// JSON when asked; on a terminal a line redrawn in place; otherwise plain lines.
OutputStyle StyleFor(bool json);

// The summary of a session's runs: "Devices updated: N, failed: M", with ", stopped: K" when a
// run was stopped (a stopped run is neither); and the same as a "summary" event.
std::string SummaryLine(int updated, int failed, int stopped);
Json SummaryEvent(int updated, int failed, int stopped);

// A run's record that could not be written to the log: a "log" event of its own, so that the
// run's "result" stays what the run did.
Json LogLostEvent(std::string_view error);

// The width of the terminal behind `file`, 80 when it cannot tell.
int Columns(std::FILE* file);

}  // namespace tarv::cli
