/*
 * Adds the recording options to a command, then turns the parsed values into a station name and a
 * run recorder. AddRecordOptions must run before the parse.
 */
#include "rig/record_command_line.h"

#include "platform/process.h"

namespace tarv {

void AddRecordOptions(CLI::App& command, RecordOptions& options, bool withUnit) {
    CLI::Option* db =
        command
            .add_option("--db", options.dbPath,
                        "The run database (default: in the user's data folder)")
            ->check([](const std::string& path) {
                // CLI11 puts the option's name before this text.
                return path.empty() ? std::string("needs a file name") : std::string();
            });
    CLI::Option* noDb = command.add_flag("--no-db", options.noDb, "Keep no run database");
    // The parser rejects --db and --no-db given together.
    db->excludes(noDb);
    command
        .add_option("--station", options.station,
                    "The station's name in the records (default: the host's name)")
        ->check([](const std::string& name) {
            return name.empty() ? std::string("needs a name") : std::string();
        });
    if (withUnit) {
        command
            .add_option("--unit", options.unit,
                        "The unit's id, recorded when the device has no serial number")
            ->check([](const std::string& unit) {
                return unit.empty() ? std::string("needs an id") : std::string();
            });
    }
}

std::string StationName(const RecordOptions& options) {
    if (!options.station.empty()) {
        return options.station;
    }
    const std::string host = platform::HostName();
    // The option comes first, then the host name, then the fixed name station when the host name
    // cannot be read.
    return host.empty() ? std::string("station") : host;
}

// Returns null in two cases: with an empty error when --no-db asks for no database, and with the
// error set when no path can be found.
std::unique_ptr<CRunRecorder> MakeRecorder(const RecordOptions& options, std::string& error) {
    error.clear();
    if (options.noDb) {
        return nullptr;
    }
    std::string path = options.dbPath;
    if (path.empty()) {
        path = DefaultRunDatabasePath();
    }
    if (path.empty()) {
        error =
            "no folder for the run database can be told (neither XDG_DATA_HOME nor HOME); "
            "name one with --db FILE, or --no-db";
        return nullptr;
    }
    return std::make_unique<CRunRecorder>(path, StationName(options));
}

}  // namespace tarv
