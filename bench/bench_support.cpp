/*
 * Gives the benchmarks the process's CPU time from the POSIX per-process CPU clock, and an option
 * reader that walks argv as name and value pairs.
 */
#include "bench_support.h"

#include <ctime>

namespace tarv::bench {

double ProcessCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

bool ReadOptions(int argc, char** argv,
                 const std::function<bool(std::string_view name, const char* value)>& take) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (name.starts_with("--benchmark_")) {
            // Only this one argument is skipped, so a value given as a separate argument after it
            // would then be read as a name.
            continue;
        }
        if (i + 1 >= argc || !take(name, argv[i + 1])) {
            return false;
        }
        ++i;
    }
    return true;
}

}  // namespace tarv::bench
