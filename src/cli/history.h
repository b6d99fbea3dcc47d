// `tarv-updater-cli history`: the runs in the station's run database, newest first, or per day
// with --summary. It only reads: a station writing the same file at the same time never waits
// for it.
#pragma once

#include <iosfwd>
#include <string>

#include "rundb/run_database.h"

namespace tarv::cli {

enum class HistoryFormat { Text, Json, Csv };

struct HistoryOptions {
    std::string dbPath;  // empty: the default place
    RunFilter filter;
    bool summary = false;
    HistoryFormat format = HistoryFormat::Text;
};

// True for a day as --since and --until take it: YYYY-MM-DD, a real date.
bool IsDay(const std::string& text);
// True for an outcome --outcome takes.
bool IsOutcomeName(const std::string& text);

// Returns the exit status: 0 when the database was read (also when no run matches), 1 when it
// could not be.
int RunHistory(const HistoryOptions& options, std::ostream& out, std::ostream& err);

}  // namespace tarv::cli
