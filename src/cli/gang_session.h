// `update --gang`: the console's side of a gang. It gives each place a page, waits on all of
// them and on the stop signals at once, polls the gang in continuous mode, and prints what the
// pages and the gang say through CGangOutput.
#pragma once

#include "cli/update_command.h"
#include "package/package.h"
#include "rundb/run_recorder.h"
#include "station/device_rig.h"
#include "station/run_log.h"

namespace tarv::cli {

// The exit status, as RunUpdateCommand's: 0 when every device attached had a successful run
// (continuous mode: no run failed), 1 otherwise (also when another updater runs, or no device
// is attached), 3 when the output was lost, 128 + N after signal N.
int RunGangSession(const UpdateOptions& options, const CUpdatePackage& package, DeviceRig& rig,
                   CRunLog* log, CRunRecorder* recorder);

}  // namespace tarv::cli
