// The simulated rig behind `update --simulate`: the device simulator in place of hidapi, for the
// demo, for trying out packages and for the end-to-end tests.
#pragma once

#include <memory>
#include <string>

#include "sim/sim_bench.h"
#include "station/device_rig.h"

namespace tarv {

// Null, with `error` saying why, when the options cannot be carried out (a device number beyond
// the devices, a flash image that cannot be read).
std::unique_ptr<DeviceRig> MakeSimRig(const SimOptions& options, std::string& error);

// The devices behind a rig that MakeSimRig made, null for any other rig: for a benchmark or test
// that prepares each device before its run or reads its flash before the operator retires it.
SimBench* SimBenchOf(DeviceRig& rig);

}  // namespace tarv
