// Gang mode at a real device's pace: eight simulated devices updated at once against one device
// alone, each driven through CGangStation as the console drives it (Start, then Collect on every
// page's news or once a poll interval, until Finished), on the system clock with the simulated
// rig's real pace (1 ms a report, 40 ms an erased block, 1.5 s away after a reset).
//
// Prints the wall time of the gang and of one device, their ratio (the gang's places must not
// slow each other down), and the host CPU time per report the devices received (the simulated
// devices run in this process too, so it is an upper bound of the updater's own).
//
// The full-size package takes about 213 s a run, so this takes about seven minutes; the demo
// package gives a quick look in about half a minute.
//
//   gang_bench [--package full|demo] [--ports N]
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>

#include "bench_support.h"
#include "rig/sim_rig.h"
#include "station/gang_station.h"
#include "support/expected_flash.h"
#include "support/package_writer.h"
#include "support/run_output.h"
#include "station/poll_state.h"

namespace fs = std::filesystem;
using namespace tarv;

namespace {

// What the console's wakeup is: any page's news ends the front end's wait at once.
class Wakeup {
  public:
    void Notify() {
        {
            const std::lock_guard guard(m_mutex);
            m_bNews = true;
        }
        m_changed.notify_one();
    }
    // True when news came within `ms`.
    bool Wait(std::uint32_t ms) {
        std::unique_lock lock(m_mutex);
        const bool news =
            m_changed.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_bNews; });
        m_bNews = false;
        return news;
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_bNews = false;
};

// A gang page that draws nothing: the end of a run and its messages wake the front end, as the
// console's do; a message is said on stderr, so that a failing bench says why.
class WakingPage final : public ProgressPage {
  public:
    explicit WakingPage(Wakeup& wakeup) : m_wakeup(wakeup) {}

    void SetStatusText(std::string_view) override {}
    void PostProgress() override {}
    MessageAnswer ShowMessage(std::string_view text, MessageButtons) override {
        std::fprintf(stderr, "message: %.*s\n", static_cast<int>(text.size()), text.data());
        m_wakeup.Notify();
        return MessageAnswer::No;
    }
    void ArmRunEndTimer() override { m_wakeup.Notify(); }
    void PlaySuccessSound() override {}

  private:
    Wakeup& m_wakeup;
};

struct GangFigures {
    bool ok = false;
    double wallSeconds = 0;
    double cpuSeconds = 0;
    std::uint64_t reports = 0;
    double fastestRun = 0;  // seconds, as the runs' records say
    double slowestRun = 0;
};

GangFigures UpdateAll(const testing::PackageWriter& writer, const CUpdatePackage& package,
                      int ports, bool realPace) {
    SimOptions options;
    options.instant = !realPace;
    options.ports = ports;
    std::string error;
    const std::unique_ptr<DeviceRig> rig = MakeSimRig(options, error);
    if (rig == nullptr) {
        std::fprintf(stderr, "the simulated rig: %s\n", error.c_str());
        return {};
    }
    SimBench& bench = *SimBenchOf(*rig);
    Wakeup wakeup;
    std::deque<WakingPage> pages;
    GangFigures figures;
    int succeeded = 0;
    {
        CGangStation gang(*rig, package, nullptr, false,
                          [&](std::size_t, const std::string&) -> ProgressPage& {
                              return pages.emplace_back(wakeup);
                          });
        if (!gang.Open(error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return {};
        }
        const auto wallStart = std::chrono::steady_clock::now();
        const double cpuStart = bench::ProcessCpuSeconds();
        std::vector<GangEvent> events = gang.Start();
        figures.fastestRun = 1e9;
        for (;;) {
            for (const GangEvent& event : events) {
                if (event.kind != GangEvent::Kind::RunEnded) {
                    continue;
                }
                const double seconds = event.record.durationMs / 1000.0;
                figures.fastestRun = std::min(figures.fastestRun, seconds);
                figures.slowestRun = std::max(figures.slowestRun, seconds);
                succeeded += event.record.outcome == RunOutcome::Success ? 1 : 0;
            }
            if (gang.Finished()) {
                break;
            }
            // A page says a run has ended a moment before the run counts as finished: the
            // console's next look comes a poll interval later at worst, this one's at once.
            if (wakeup.Wait(POLL_INTERVAL_MS)) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            events = gang.Collect();
        }
        figures.cpuSeconds = bench::ProcessCpuSeconds() - cpuStart;
        figures.wallSeconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
        gang.Close();
    }
    figures.ok = succeeded == ports;
    const testing::Bytes blank(testing::FLASH_BYTES, 0xFF);
    for (std::size_t k = 0; k < bench.DeviceCount(); ++k) {
        const sim::SimulatedDevice& device = bench.Device(k);
        figures.reports += device.ReportsReceived();
        const std::string mismatch =
            testing::FlashMismatch(writer, blank, device.ReadFlash(0, testing::FLASH_BYTES));
        if (!mismatch.empty()) {
            std::fprintf(stderr, "device %zu: %s\n", k + 1, mismatch.c_str());
            figures.ok = false;
        }
    }
    for (const std::string& problem : rig->Finish()) {
        std::fprintf(stderr, "%s\n", problem.c_str());
        figures.ok = false;
    }
    return figures;
}

void Print(const char* name, const GangFigures& figures, bool realPace) {
    char runs[64] = "";
    if (realPace) {
        std::snprintf(runs, sizeof runs, " (runs %.2f to %.2f s)", figures.fastestRun,
                      figures.slowestRun);
    }
    std::printf(
        "%-24s wall %7.2f s%s, %9llu reports, CPU %6.2f s, %5.0f ns a report%s\n", name,
        figures.wallSeconds, runs, static_cast<unsigned long long>(figures.reports),
        figures.cpuSeconds,
        figures.cpuSeconds * 1e9 / static_cast<double>(std::max<std::uint64_t>(figures.reports, 1)),
        figures.ok ? "" : "  FAILED");
}

}  // namespace

int main(int argc, char** argv) {
    std::string packageName = "full";
    int ports = 8;
    const bool read = bench::ReadOptions(argc, argv, [&](std::string_view name, const char* value) {
        if (name == "--package") {
            packageName = value;
        } else if (name == "--ports") {
            ports = std::atoi(value);
        } else {
            return false;
        }
        return true;
    });
    if (!read || (packageName != "full" && packageName != "demo") || ports < 2 || ports > 64) {
        std::fprintf(stderr, "usage: gang_bench [--package full|demo] [--ports N (2..64)]\n");
        return 2;
    }
    const testing::PackageWriter writer =
        packageName == "full" ? testing::FullSizePackage() : testing::DemoPackage();
    const fs::path dir =
        fs::temp_directory_path() / ("tarv-gang-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    const std::string path = (dir / "TarvUpdate.Bin").string();
    writer.WriteTo(path);
    CUpdatePackage package;
    LoadOptions load;
    load.packagePath = path;
    const bool loaded = LoadPackage(package, load).ok();
    fs::remove_all(dir);
    if (!loaded) {
        std::fprintf(stderr, "the %s package does not load\n", packageName.c_str());
        return 1;
    }

    std::printf("%s package at a real device's pace: %d devices at once against one alone\n",
                packageName.c_str(), ports);
    std::fflush(stdout);
    const GangFigures one = UpdateAll(writer, package, 1, true);
    Print("one device", one, true);
    std::fflush(stdout);
    const GangFigures gang = UpdateAll(writer, package, ports, true);
    const std::string gangName = std::to_string(ports) + " at once";
    Print(gangName.c_str(), gang, true);
    std::fflush(stdout);
    // The same gang on the virtual clock: the work alone, without the wake-up after each
    // report's millisecond that the real pace costs.
    const GangFigures work = UpdateAll(writer, package, ports, false);
    const std::string workName = gangName + ", virtual clock";
    Print(workName.c_str(), work, false);
    const auto perReport = [](const GangFigures& figures) {
        return figures.cpuSeconds * 1e9 /
               static_cast<double>(std::max<std::uint64_t>(figures.reports, 1));
    };
    std::printf("gang / one device: %.4f (goal: at most 1.05)\n",
                gang.wallSeconds / one.wallSeconds);
    std::printf(
        "host CPU per report in the gang: %.0f ns at a real device's pace, %.0f ns of it the work "
        "(goal: at most 2000)\n",
        perReport(gang), perReport(work));
    const bool ok = one.ok && gang.ok && work.ok;
    std::printf("%s\n",
                ok ? "every run succeeded, every flash as the package makes it" : "a run FAILED");
    return ok ? 0 : 1;
}
