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

}  // namespace tarv::cli
