// Where the runs are recorded, as the command line says: the run database (--db, --no-db), the
// station's name (--station) and the operator's unit id (--unit). The console's update command
// and both wizards take the same options.
#pragma once

#include <CLI/CLI.hpp>
#include <memory>
#include <string>

#include "rundb/run_recorder.h"

namespace tarv {

struct RecordOptions {
    std::string dbPath;   // --db FILE; empty: the default place
    bool noDb = false;    // --no-db
    std::string station;  // --station NAME; empty: the host's name
    std::string unit;     // --unit ID: the unit's id when the device has no serial number
};

// Adds --db, --no-db and --station to `command`, and --unit when `withUnit`.
void AddRecordOptions(CLI::App& command, RecordOptions& options, bool withUnit);

// The station's name in the records: --station, else the host's name, else "station".
std::string StationName(const RecordOptions& options);

// The recorder of the run database, or null with --no-db. Never fails: a database that cannot be
// had is the recorder's first notice. Null also, with `error`, when no place for the database
// can be told (no home folder) and none was given.
std::unique_ptr<CRunRecorder> MakeRecorder(const RecordOptions& options, std::string& error);

}  // namespace tarv
