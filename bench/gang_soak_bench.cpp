// A thousand devices through continuous gang mode on eight places, on the virtual clock, one in
// five going wrong at a random point of its run (tests/station/gang_soak.h has the series and its
// checks): whether the series ends, every success's flash byte for byte, every failure's
// message, and resident memory from the 10th device to the last.
//
// The series takes about ten seconds with the demo package; one that has not ended after the
// time limit (120 s by default) fails.
//
//   gang_soak_bench [--devices N] [--ports N] [--seed N] [--package demo|typical|full]
//                   [--time-limit SECONDS]
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <string>
#include <unistd.h>

#include "bench_support.h"
#include "station/gang_soak.h"
#include "support/package_writer.h"

namespace fs = std::filesystem;
using namespace tarv;

namespace {

// Growth of resident memory from the first mark to the last that still counts as flat: the
// allocator's own noise, a few KiB a device over a thousand.
constexpr long FLAT_SLACK_KIB = 4 * 1024;
// The flash checks copy 8 MiB images back and forth. glibc's default would move them into the
// heap after the first one is freed, where their holes keep some 15 MiB of resident memory (while
// the heap in use shrinks) that says nothing about the gang; mapped and unmapped each time, they
// leave nothing behind.
constexpr int IMAGE_MMAP_THRESHOLD = 1024 * 1024;

struct Arguments {
    testing::SoakOptions soak;
    std::string package = "demo";
    bool ok = true;
};

Arguments Parse(int argc, char** argv) {
    Arguments arguments;
    arguments.soak.devices = 1000;
    arguments.soak.ports = 8;
    arguments.soak.timeLimit = std::chrono::seconds(120);
    arguments.ok = bench::ReadOptions(argc, argv, [&](std::string_view name, const char* value) {
        if (name == "--devices") {
            arguments.soak.devices = std::atoi(value);
        } else if (name == "--ports") {
            arguments.soak.ports = std::atoi(value);
        } else if (name == "--seed") {
            arguments.soak.seed = static_cast<std::uint32_t>(std::strtoul(value, nullptr, 10));
        } else if (name == "--package") {
            arguments.package = value;
        } else if (name == "--time-limit") {
            arguments.soak.timeLimit = std::chrono::seconds(std::atoi(value));
        } else {
            return false;
        }
        return true;
    });
    if (arguments.soak.devices < arguments.soak.ports || arguments.soak.ports < 1) {
        arguments.ok = false;
    }
    for (const int mark : {10, 100, 500, 1000}) {
        if (mark <= arguments.soak.devices) {
            arguments.soak.memoryMarks.push_back(mark);
        }
    }
    if (arguments.soak.memoryMarks.empty() ||
        arguments.soak.memoryMarks.back() != arguments.soak.devices) {
        arguments.soak.memoryMarks.push_back(arguments.soak.devices);
    }
    return arguments;
}

}  // namespace

int main(int argc, char** argv) {
    mallopt(M_MMAP_THRESHOLD, IMAGE_MMAP_THRESHOLD);
    const Arguments arguments = Parse(argc, argv);
    testing::PackageWriter writer;
    bool known = true;
    if (arguments.package == "demo") {
        writer = testing::DemoPackage();
    } else if (arguments.package == "typical") {
        writer = testing::TypicalPackage();
    } else if (arguments.package == "full") {
        writer = testing::FullSizePackage();
    } else {
        known = false;
    }
    if (!arguments.ok || !known) {
        std::fprintf(stderr,
                     "usage: gang_soak_bench [--devices N] [--ports N] [--seed N] "
                     "[--package demo|typical|full] [--time-limit SECONDS]\n");
        return 2;
    }
    const fs::path dir =
        fs::temp_directory_path() / ("tarv-gang-soak-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "TarvUpdate.Bin").string();
    writer.WriteTo(path);
    CUpdatePackage package;
    LoadOptions load;
    load.packagePath = path;
    if (!LoadPackage(package, load).ok()) {
        std::fprintf(stderr, "the %s package does not load\n", arguments.package.c_str());
        fs::remove_all(dir);
        return 1;
    }

    const testing::SoakOptions& options = arguments.soak;
    std::printf("%d devices on %d places, one in %d going wrong (seed %u), %s package\n",
                options.devices, options.ports, options.faultEvery, options.seed,
                arguments.package.c_str());
    const testing::SoakResult result = testing::RunGangSoak(writer, package, options);
    fs::remove_all(dir);

    std::printf("a clean run: %llu reports\n",
                static_cast<unsigned long long>(result.reportsPerRun));
    for (const auto& [name, count] : result.faults) {
        std::printf("  %-14s %4d devices: last run failed %4d, a run succeeded %4d\n", name.c_str(),
                    count.devices, count.failed, count.succeeded);
    }
    std::printf(
        "%s after %.1f s wall, %llu polls: %d devices run, %d runs (%d retries), %d succeeded, "
        "%d failed\n",
        result.finished ? "ended" : "DID NOT END", result.seconds,
        static_cast<unsigned long long>(result.polls), result.devicesRun, result.runs,
        result.retries, result.successes, result.failures);

    bool flat = true;
    for (const testing::SoakResult::Mark& mark : result.marks) {
        std::printf("device %4d done at %6.1f s: VmRSS %ld KiB\n", mark.devices, mark.seconds,
                    mark.residentKiB);
    }
    if (result.marks.size() >= 2) {
        const testing::SoakResult::Mark& first = result.marks.front();
        const testing::SoakResult::Mark& last = result.marks.back();
        const long growth = last.residentKiB - first.residentKiB;
        flat = first.residentKiB > 0 && last.residentKiB > 0 && growth <= FLAT_SLACK_KIB;
        std::printf(
            "memory from device %d to %d: %+ld KiB, %+.1f KiB a device (goal: flat, at most "
            "%+ld KiB in all)\n",
            first.devices, last.devices, growth,
            static_cast<double>(growth) / (last.devices - first.devices), FLAT_SLACK_KIB);
    } else {
        flat = false;
        std::printf("memory: too few devices were done to tell\n");
    }

    for (const std::string& problem : result.problems) {
        std::printf("PROBLEM: %s\n", problem.c_str());
    }
    const bool ok = result.finished && result.problems.empty() && flat;
    std::printf("%s\n", ok ? "every check held" : "FAILED");
    return ok ? 0 : 1;
}
