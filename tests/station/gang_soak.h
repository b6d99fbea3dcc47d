// A long series through continuous gang mode on the simulated rig's virtual clock: the operator
// swaps the devices on every place on its own, and one device in `faultEvery` goes wrong at a
// random point of its run. The station tests run it small; gang_soak_bench runs a thousand
// devices and adds the memory figures.
//
// What must hold, each broken promise a line in `problems`: the series ends (within the wall
// time limit), every device is run at least once and none succeeds twice, every device without a
// fault succeeds at its first run, every success leaves the flash a correct run makes of the
// device's starting image, byte for byte, every failure says why, nothing is stopped, declined,
// refused or hinted at, the counters agree, and the rig finds nothing wrong at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "package/package.h"
#include "support/package_writer.h"

namespace tarv::testing {

struct SoakOptions {
    int devices = 1000;
    int ports = 8;
    int faultEvery = 5;  // one device in this many goes wrong, which ones drawn from `seed`
    std::uint32_t seed = 1;
    // Resident memory is noted when this many devices have had their first run end.
    std::vector<int> memoryMarks{};
    // The series must end within this much wall time; past it the soak fails loudly and stops.
    std::chrono::seconds timeLimit{600};
};

struct SoakFaultCount {
    int devices = 0;    // devices given this fault
    int failed = 0;     // of which their last run failed
    int succeeded = 0;  // of which a run succeeded anyway (the fault came too late to matter)
};

struct SoakResult {
    bool finished = false;
    int runs = 0;
    int successes = 0;
    int failures = 0;
    int devicesRun = 0;                            // devices with at least one run
    int retries = 0;                               // runs beyond a device's first
    std::map<std::string, SoakFaultCount> faults;  // by fault name
    struct Mark {
        int devices = 0;       // devices whose first run had ended
        long residentKiB = 0;  // VmRSS then
        double seconds = 0;    // wall time since the start of the series
    };
    std::vector<Mark> marks;
    std::uint64_t polls = 0;
    double seconds = 0;               // wall time of the series
    std::uint64_t reportsPerRun = 0;  // of a clean run, from the calibration
    std::vector<std::string> problems;
};

// Runs the series with the package `writer` wrote and `package` holds (loaded from it).
SoakResult RunGangSoak(const PackageWriter& writer, const CUpdatePackage& package,
                       const SoakOptions& options);

// VmRSS of this process in KiB; -1 when unknown.
long ResidentKiB();

}  // namespace tarv::testing
