#include "cli/output_basics.h"

#include "platform/console.h"

namespace tarv::cli {
namespace {

constexpr int DEFAULT_COLUMNS = 80;

}  // namespace

std::string Dump(const Json& object) {
    return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

OutputStyle StyleFor(bool json) {
    if (json) {
        return OutputStyle::Json;
    }
    return platform::IsTerminal(stdout) ? OutputStyle::Terminal : OutputStyle::Lines;
}

int Columns(std::FILE* file) {
    const int columns = platform::TerminalColumns(file);
    return columns > 0 ? columns : DEFAULT_COLUMNS;
}

std::string SummaryLine(int updated, int failed, int stopped) {
    std::string line =
        "Devices updated: " + std::to_string(updated) + ", failed: " + std::to_string(failed);
    if (stopped > 0) {
        line += ", stopped: " + std::to_string(stopped);
    }
    return line;
}

Json SummaryEvent(int updated, int failed, int stopped) {
    return Json{
        {"event", "summary"}, {"updated", updated}, {"failed", failed}, {"stopped", stopped}};
}

Json LogLostEvent(std::string_view error) {
    return Json{{"event", "log"}, {"ok", false}, {"error", error}};
}

}  // namespace tarv::cli
