// What several benchmarks need besides their own work: the process's CPU time and the reading of
// their options.
#pragma once

#include <functional>
#include <string_view>

namespace tarv::bench {

// The CPU time this process has used so far, user and system, every thread's (the simulated
// devices' too), in seconds.
double ProcessCpuSeconds();

// Reads `--name value` pairs from the command line, handing each to `take`, which returns false
// for a name it does not know. Google Benchmark's own options are passed over: scripts/bench
// gives them to every benchmark. False when an option is not known or has no value.
bool ReadOptions(int argc, char** argv,
                 const std::function<bool(std::string_view name, const char* value)>& take);

}  // namespace tarv::bench
