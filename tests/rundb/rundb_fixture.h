// Records and files for the run database's tests.
#pragma once

#include <chrono>
#include <fstream>
#include <iterator>
#include <string>

#include "rundb/run_record.h"
#include "support/temp_dir.h"

namespace tarv::testing {

// A run that ended as `outcome`, started `start`, with every field filled.
inline RunRecord EndedRecord(RunOutcome outcome, std::chrono::system_clock::time_point start,
                             std::string unit = "SN-0001", std::string place = "1-1.2") {
    RunRecord r;
    r.runId = NewRunId();
    r.station = "bench-1";
    r.place = std::move(place);
    r.devicePath = "/dev/hidraw3";
    r.unit = std::move(unit);
    r.unitSource = r.unit.empty() ? UnitSource::None : UnitSource::Serial;
    r.programVersion = "1.2.3";
    r.start = std::chrono::time_point_cast<std::chrono::milliseconds>(start);
    r.durationMs = 11650;
    r.deviceVersions = std::array<std::string, 3>{"P100", "S100", "M100"};
    r.packageVersions = {"P101", "S202", "M303"};
    r.packagePath = "/srv/packages/TarvUpdate.Bin";
    r.packageSha256 = std::string(64, 'a');
    r.outcome = outcome;
    if (outcome == RunOutcome::Failure) {
        r.message = "Erase map flash faile,please connect usb cable to device !";
    }
    r.stepMs = {12, 3150, 40, 5200, 3100, 120, 28};
    return r;
}

// The record as the run starts: nothing known yet of how it goes.
inline RunRecord StartOf(RunRecord record) {
    record.outcome = RunOutcome::Running;
    record.durationMs = 0;
    record.deviceVersions.reset();
    record.message.clear();
    record.stepMs.fill(-1);
    return record;
}

inline std::string FileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

}  // namespace tarv::testing
