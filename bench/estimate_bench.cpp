// How far the status line's time estimate is from the time the run really still took.
//
// Each row is one whole update against the simulated device at a given pace, on a virtual
// clock (the device's time is simulated to the millisecond, so a run of minutes takes seconds
// and every figure is the same from one run to the next). At the first status line that shows
// 25, 50 and 75 percent the bench notes what the line estimated and, once the run has ended,
// how long it really took from there. It prints both the estimate the line shows (the run's
// own pace) and the model's fixed-pace estimate, which the line showed before.
//
//   estimate_bench
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/clock.h"
#include "link/hid_link.h"
#include "silent_page.h"
#include "sim/simulator.h"
#include "support/package_writer.h"
#include "update/update_run.h"

namespace fs = std::filesystem;
using namespace tarv;

namespace {

constexpr int MARKS[] = {25, 50, 75};

struct Sample {
    std::uint32_t tick = 0;
    std::int32_t percent = 0;
    std::uint32_t shownMs = 0;  // what the line said
    std::uint32_t modelMs = 0;  // the fixed-pace model at the same moment
};

// Notes every status line with a percentage in it.
class SamplingPage final : public bench::SilentPage {
  public:
    explicit SamplingPage(Clock& clock) : m_clock(clock) {}

    CUpdateRun* run = nullptr;
    std::vector<Sample> samples;

    void SetStatusText(std::string_view text) override {
        if (text.rfind("Update:", 0) == 0) {
            samples.push_back({m_clock.TickCount(), run->m_nPercent.load(),
                               run->m_nShownTimeLeft.load(), run->m_nTimeLeft.load()});
        }
    }

  private:
    Clock& m_clock;
};

struct Pace {
    const char* name;
    std::uint32_t reportMs;
    std::uint32_t eraseBlockMs;
};

double ErrorPercent(std::uint32_t estimate, std::uint32_t actual) {
    return 100.0 * (static_cast<double>(estimate) - actual) / actual;
}

// One run of the package at `path`; false when it did not succeed.
bool Measure(const char* packageName, const std::string& path, const Pace& pace,
             double& worstError) {
    VirtualClock clock(1);
    CUpdatePackage package;
    LoadOptions options;
    options.packagePath = path;
    options.clock = &clock;
    if (!LoadPackage(package, options).ok()) {
        return false;
    }
    sim::SimTransport transport(clock);
    sim::DeviceConfig config;
    config.reportMs = pace.reportMs;
    config.eraseBlockMs = pace.eraseBlockMs;
    transport.AddDevice(config);
    sim::SimInUseMarker marker;
    CHidLink link(transport, marker, clock);
    SamplingPage page(clock);
    CUpdateRun run(link, package, page, clock, false);
    page.run = &run;
    const std::uint32_t start = clock.TickCount();
    run.Start();
    run.Join();
    if (run.Outcome() != RunOutcome::Success) {
        return false;
    }
    const std::uint32_t end = run.EndTick();
    std::printf("%-10s %-14s %7.1f s", packageName, pace.name, (end - start) / 1000.0);
    for (const int mark : MARKS) {
        const Sample* at = nullptr;
        for (const Sample& sample : page.samples) {
            if (sample.percent >= mark) {
                at = &sample;
                break;
            }
        }
        if (at == nullptr) {
            std::printf(" | %3d%%: no line", mark);
            continue;
        }
        const std::uint32_t actual = end - at->tick;
        const double error = ErrorPercent(at->shownMs, actual);
        worstError = std::max(worstError, std::fabs(error));
        std::printf(" | %3d%%: left %6.1f s, shown %6.1f s (%+5.1f%%), model %6.1f s (%+6.1f%%)",
                    at->percent, actual / 1000.0, at->shownMs / 1000.0, error, at->modelMs / 1000.0,
                    ErrorPercent(at->modelMs, actual));
    }
    std::printf("\n");
    return true;
}

}  // namespace

int main() {
    const fs::path dir =
        fs::temp_directory_path() / ("tarv-estimate-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const struct {
        const char* name;
        testing::PackageWriter writer;
    } packages[] = {
        {"demo", testing::DemoPackage()},
        {"full-size", testing::FullSizePackage()},
    };
    const Pace paces[] = {
        {"real device", 1, 40},  // one report per full-speed frame, a typical 4 KiB erase
        {"twice as slow", 2, 80},
    };
    std::printf("estimate against the time really left (goal: within 10%% at 25, 50 and 75%%)\n");
    double worst = 0;
    bool ok = true;
    for (const auto& package : packages) {
        const std::string path = (dir / (std::string(package.name) + ".Bin")).string();
        package.writer.WriteTo(path);
        for (const Pace& pace : paces) {
            if (!Measure(package.name, path, pace, worst)) {
                std::printf("%s at %s: the run FAILED\n", package.name, pace.name);
                ok = false;
            }
        }
    }
    std::printf("largest error of the shown estimate: %.1f%% (goal: at most 10%%)\n", worst);
    fs::remove_all(dir);
    return ok ? 0 : 1;
}
