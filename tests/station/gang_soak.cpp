/*
 * Runs the gang soak in two steps. A calibration updates one device to learn how many reports a
 * clean run takes and how many of them come before the reset. Then a rig with many devices is
 * built, a share of them is given faults armed at a random report, and a CGangStation is driven on
 * the rig's virtual poll clock until the series ends or the wall time runs out. Soak holds the
 * state in between: Take sorts each poll's events, RunEnded checks every finished run against its
 * device's log, PrepareNewlyPlugged presets each device's flash as it appears, and Summarise
 * tallies everything into the result at the end.
 */
#include "station/gang_soak.h"

#include <array>
#include <cstdio>
#include <deque>
#include <memory>
#include <optional>
#include <random>

#include "link/protocol.h"
#include "rig/sim_rig.h"
#include "station/gang_station.h"
#include "support/expected_flash.h"
#include "support/quiet_page.h"
#include "support/run_output.h"
#include "station/poll_state.h"

namespace tarv::testing {
namespace {

CGangStation::PageFor PagesIn(std::deque<QuietPage>& pages) {
    // A deque keeps references to its elements valid across emplace_back, so every page already
    // handed to a place stays valid as new ones are added.
    return
        [&pages](std::size_t, const std::string&) -> ProgressPage& { return pages.emplace_back(); };
}

// "sim:tarv<K>/<n>" names device K (from 1) of the rig: its index, or nothing.
std::optional<std::size_t> DeviceIndex(const std::string& path) {
    // For example, "sim:tarv12/3" gives 11, while "sim:tarv/1" (no digits), "sim:tarv5" (no slash)
    // and "sim:tarv0/1" (device 0) give nothing.
    constexpr std::string_view PREFIX = "sim:tarv";
    if (path.rfind(PREFIX, 0) != 0) {
        return std::nullopt;
    }
    std::size_t k = 0;
    std::size_t at = PREFIX.size();
    for (; at < path.size() && path[at] >= '0' && path[at] <= '9'; ++at) {
        k = k * 10 + static_cast<std::size_t>(path[at] - '0');
    }
    if (at == PREFIX.size() || at == path.size() || path[at] != '/' || k == 0) {
        return std::nullopt;
    }
    return k - 1;
}

// A few starting images, so that neighbours differ, made once for the process: they take a
// while to draw, and 8 MiB each.
const Bytes& StartingImage(std::size_t k) {
    // Devices 0, 4, 8 and so on share image 0; the pattern's seed is the slot, and the cache lives
    // until the process ends.
    static std::array<std::optional<Bytes>, 4> images;
    std::optional<Bytes>& image = images[k % images.size()];
    if (!image) {
        image = FlashPattern(static_cast<std::uint32_t>(k % images.size()));
    }
    return *image;
}

// How long a clean run is, in reports, and how many of them come before the reset: one device
// through the same gang, so that a fault's point can be drawn anywhere in a run.
struct RunShape {
    std::uint64_t reports = 0;
    std::uint64_t beforeReset = 0;
};

// Uses a one-device instant rig of its own, separate from the soak's rig.
std::optional<RunShape> Calibrate(const CUpdatePackage& package, std::string& error) {
    SimOptions options;
    options.instant = true;
    options.devices = 1;
    std::unique_ptr<DeviceRig> rig = MakeSimRig(options, error);
    if (rig == nullptr) {
        return std::nullopt;
    }
    SimBench& bench = *SimBenchOf(*rig);
    std::deque<QuietPage> pages;
    RunShape shape;
    {
        // The gang sits in its own block so that it is destroyed before rig->Finish below.
        CGangStation gang(*rig, package, nullptr, true, PagesIn(pages));
        if (!gang.Open(error)) {
            return std::nullopt;
        }
        gang.Start();
        // Bounded at 100000 rounds, so a calibration that hangs fails instead of looping.
        for (int rounds = 0; !gang.Finished() && rounds < 100000; ++rounds) {
            gang.Collect();
            rig->PollClock().SleepFor(POLL_INTERVAL_MS);
            gang.Poll();
        }
        if (!gang.Finished() || gang.Updated() != 1) {
            error = "the calibration run did not succeed";
            gang.StopAll();
            return std::nullopt;
        }
        gang.Close();
        const sim::SimulatedDevice& device = bench.Device(0);
        shape.reports = device.ReportsReceived();
        const std::vector<CommandPacket> commands = device.Commands();
        for (std::size_t i = 0; i < commands.size(); ++i) {
            if (commands[i].code == CMD_RESET) {
                // For example, a reset that is the fifth command gives 5, the count of reports up
                // to and including it.
                shape.beforeReset = i + 1;  // nothing but commands comes before it
                break;
            }
        }
    }
    rig->Finish();
    // Neither figure may be zero: PlanFaults takes the random fault point modulo one of them.
    if (shape.reports == 0 || shape.beforeReset == 0) {
        error = "the calibration run has no reset";
        return std::nullopt;
    }
    return shape;
}

struct FaultForm {
    const char* name;
    // Chooses the span the fault point is drawn from: the reports before the reset, or the whole
    // run.
    bool beforeReset;  // only means something until the reset
    sim::Faults (*make)(std::mt19937& random);
};

constexpr FaultForm FAULT_FORMS[] = {
    {"unplug", false,
     [](std::mt19937&) {
         sim::Faults f;
         f.unplugAfterReports = 1;  // the next report is the last it takes
         return f;
     }},
    {"never-answer", false,
     [](std::mt19937&) {
         sim::Faults f;
         f.neverAnswer = true;
         return f;
     }},
    {"late", false,
     [](std::mt19937& random) {
         // Either side of the link's transfer timeout and of its read deadline.
         sim::Faults f;
         // From 1 to 4000 ms.
         f.answerLateMs = 1 + random() % 4000;
         return f;
     }},
    {"short", false,
     [](std::mt19937& random) {
         sim::Faults f;
         // From 1 to HID_REPORT_SIZE - 1 bytes, so a reply is never empty and never full length.
         f.shortReplyBytes = 1 + random() % (HID_REPORT_SIZE - 1);
         return f;
     }},
    {"garbage", false,
     [](std::mt19937&) {
         sim::Faults f;
         f.garbageReplies = true;
         return f;
     }},
    {"refuse-writes", false,
     [](std::mt19937&) {
         sim::Faults f;
         f.refuseWrites = true;
         return f;
     }},
    {"stay-away", true,
     [](std::mt19937&) {
         sim::Faults f;
         f.stayAwayAfterReset = true;
         return f;
     }},
};

struct DeviceLog {
    // Null for a device that has no fault.
    const FaultForm* fault = nullptr;
    bool prepared = false;
    int runs = 0;
    int successes = 0;
    bool lastFailed = false;
};

class Soak {
  public:
    Soak(const PackageWriter& writer, const CUpdatePackage& package, const SoakOptions& options)
        : m_writer(writer), m_package(package), m_options(options), m_random(options.seed) {}

    SoakResult Run();

  private:
    void PlanFaults(const RunShape& shape);
    // Gives each device the operator has just plugged in its starting image; the three polls a
    // place waits before a run leave the time for it.
    void PrepareNewlyPlugged();
    void Take(std::vector<GangEvent> events);
    void RunEnded(const GangEvent& event);
    void Problem(std::string text) { m_result.problems.push_back(std::move(text)); }
    void Summarise();

    const PackageWriter& m_writer;
    const CUpdatePackage& m_package;
    const SoakOptions& m_options;
    std::mt19937 m_random;
    SoakResult m_result;
    std::unique_ptr<DeviceRig> m_rig;
    SimBench* m_bench = nullptr;
    CGangStation* m_gang = nullptr;
    std::vector<DeviceLog> m_devices;
    std::size_t m_nextToPrepare = 0;
    int m_devicesDone = 0;
    std::size_t m_nextMark = 0;
    std::chrono::steady_clock::time_point m_started;
    bool m_bStopping = false;  // the series did not end: the runs still going are stopped
};

void Soak::PlanFaults(const RunShape& shape) {
    // Shuffles the device indices, then gives a fault to the first count / faultEvery of them; for
    // example 60 devices with faultEvery 5 gives 12, and faultEvery 0 gives none.
    const std::size_t count = m_devices.size();
    std::vector<std::size_t> order(count);
    for (std::size_t k = 0; k < count; ++k) {
        order[k] = k;
    }
    for (std::size_t k = count; k > 1; --k) {
        std::swap(order[k - 1], order[m_random() % k]);
    }
    const std::size_t faulty = m_options.faultEvery > 0 ? count / m_options.faultEvery : 0;
    for (std::size_t i = 0; i < faulty; ++i) {
        const std::size_t k = order[i];
        // Each faulty device draws its form, then the report after which the fault starts, from 0
        // to span - 1, and then the form's own parameters, in that order from the same generator.
        const FaultForm& form = FAULT_FORMS[m_random() % std::size(FAULT_FORMS)];
        const std::uint64_t span = form.beforeReset ? shape.beforeReset : shape.reports;
        m_devices[k].fault = &form;
        m_bench->Device(k).SetFaultsAfter(m_random() % span, form.make(m_random));
        ++m_result.faults[form.name].devices;
    }
}

void Soak::PrepareNewlyPlugged() {
    // The operator plugs the devices in in order, and none is retired before its run.
    while (m_nextToPrepare < m_devices.size() && m_bench->Device(m_nextToPrepare).IsPresent()) {
        m_bench->Device(m_nextToPrepare).PresetFlash(0, StartingImage(m_nextToPrepare));
        m_devices[m_nextToPrepare].prepared = true;
        ++m_nextToPrepare;
    }
}

void Soak::Take(std::vector<GangEvent> events) {
    for (const GangEvent& event : events) {
        switch (event.kind) {
            case GangEvent::Kind::PlaceFound:
                break;
            case GangEvent::Kind::RunStarted: {
                // A run on a device whose flash was not yet preset means it started in the very
                // poll that found it, before PrepareNewlyPlugged ran.
                const std::string& path = m_gang->Places()[event.place].devicePath;
                const std::optional<std::size_t> k = DeviceIndex(path);
                if (!k || *k >= m_devices.size()) {
                    Problem("a run started on an unknown device " + path);
                } else if (!m_devices[*k].prepared) {
                    Problem("a run started on " + path + " in the poll that found it");
                }
                break;
            }
            case GangEvent::Kind::RunEnded:
                RunEnded(event);
                break;
            case GangEvent::Kind::Hints:
            case GangEvent::Kind::Refused:
                // Every device can be had here, so any hint, whether it comes with Hints or with
                // Refused, is a problem.
                for (const std::string& hint : event.hints) {
                    Problem("a hint where every device can be had: " + hint);
                }
                break;
        }
    }
}

void Soak::RunEnded(const GangEvent& event) {
    const std::string& path = event.record.devicePath;
    const std::optional<std::size_t> k = DeviceIndex(path);
    if (!k || *k >= m_devices.size()) {
        Problem("a run ended on an unknown device '" + path + "'");
        return;
    }
    DeviceLog& device = m_devices[*k];
    sim::SimulatedDevice& simulated = m_bench->Device(*k);
    const std::string& place = m_gang->Places()[event.place].place;
    ++m_result.runs;
    // Post-increment: a device's first run sees 0 and counts as a device done, and every later run
    // counts as a retry.
    if (device.runs++ > 0) {
        ++m_result.retries;
    } else {
        ++m_devicesDone;
    }
    // The device must be at the place the gang ran it at, also after its reset.
    if (simulated.Place() != place) {
        Problem(path + " is at " + simulated.Place() + ", its run was told at " + place);
    }
    switch (event.record.outcome) {
        case RunOutcome::Success: {
            ++m_result.successes;
            device.lastFailed = false;
            if (++device.successes > 1) {
                Problem(path + " was updated twice");
            }
            if (device.fault == nullptr && device.runs > 1) {
                Problem(path + " has no fault, and succeeded only at run " +
                        std::to_string(device.runs));
            }
            // Read now: the operator retires the device a few polls after this.
            const std::string mismatch =
                FlashMismatch(m_writer, StartingImage(*k), simulated.ReadFlash(0, FLASH_BYTES));
            if (!mismatch.empty()) {
                Problem(path + " succeeded with a wrong flash: " + mismatch);
            }
            break;
        }
        case RunOutcome::Failure:
            ++m_result.failures;
            device.lastFailed = true;
            if (event.message.empty()) {
                Problem(path + " failed without a message");
            }
            if (device.fault == nullptr) {
                Problem(path + " has no fault, and failed: " + event.message);
            }
            break;
        default:
            // With m_bStopping set, the stopped runs end this way and were already reported as not
            // ending.
            if (m_bStopping) {
                break;  // the hang is the problem, said already
            }
            Problem(path +
                    " ended neither in success nor in failure, which nothing here asks "
                    "for");
            break;
    }
    // A while loop, because one ended run can reach several marks; with marks {100, 500}, the
    // first run of the 100th device to end notes VmRSS and the time since m_started under 100.
    while (m_nextMark < m_options.memoryMarks.size() &&
           m_devicesDone >= m_options.memoryMarks[m_nextMark]) {
        m_result.marks.push_back(
            {m_options.memoryMarks[m_nextMark++], ResidentKiB(),
             std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count()});
    }
}

void Soak::Summarise() {
    // Devices are named by index + 1, as DeviceIndex reads them back.
    for (std::size_t k = 0; k < m_devices.size(); ++k) {
        const DeviceLog& device = m_devices[k];
        const std::string name = "sim:tarv" + std::to_string(k + 1);
        if (device.runs > 0) {
            ++m_result.devicesRun;
        } else if (m_result.finished) {
            Problem(name + " was never updated");
        }
        if (device.fault != nullptr && device.runs > 0) {
            SoakFaultCount& count = m_result.faults[device.fault->name];
            // A faulty device counts as failed if its last run failed, and as succeeded if any run
            // succeeded.
            count.failed += device.lastFailed ? 1 : 0;
            count.succeeded += device.successes > 0 ? 1 : 0;
        }
    }
}

SoakResult Soak::Run() {
    // m_started is also the base that RunEnded uses for the memory marks.
    const auto started = m_started = std::chrono::steady_clock::now();
    std::string error;
    const std::optional<RunShape> shape = Calibrate(m_package, error);
    if (!shape) {
        Problem("calibration: " + error);
        return m_result;
    }
    m_result.reportsPerRun = shape->reports;

    SimOptions options;
    options.instant = true;
    options.ports = m_options.ports;
    options.devices = m_options.devices;
    m_rig = MakeSimRig(options, error);
    if (m_rig == nullptr) {
        Problem("the rig: " + error);
        return m_result;
    }
    m_bench = SimBenchOf(*m_rig);
    // Sized from the bench, not the options, and before PlanFaults, which indexes both.
    m_devices.resize(m_bench->DeviceCount());
    PlanFaults(*shape);

    std::deque<QuietPage> pages;
    {
        CGangStation gang(*m_rig, m_package, nullptr, true, PagesIn(pages));
        // Take and RunEnded read the places through m_gang; it is cleared before the gang goes out
        // of scope.
        m_gang = &gang;
        if (!gang.Open(error)) {
            Problem(error);
            return m_result;
        }
        PrepareNewlyPlugged();
        Take(gang.Start());
        // As the console drives it on a virtual clock: the wait for the next poll is a sleep on
        // that clock, so the loop never waits in real time and only the wall limit bounds it.
        bool late = false;
        // Each round collects what the runs produced, advances the virtual clock one poll
        // interval, polls, and then presets any device the operator has just plugged in.
        while (!gang.Finished()) {
            if (std::chrono::steady_clock::now() - started > m_options.timeLimit) {
                late = true;
                break;
            }
            Take(gang.Collect());
            m_rig->PollClock().SleepFor(POLL_INTERVAL_MS);
            Take(gang.Poll());
            ++m_result.polls;
            PrepareNewlyPlugged();
        }
        if (late) {
            std::string where;
            // Lists each place as running, with its device, or waiting, so the message shows where
            // the series hung.
            for (const GangPlace& place : gang.Places()) {
                where +=
                    " " + place.place +
                    (place.state == GangPlace::State::Running ? " running on " + place.devicePath
                                                              : " waiting");
            }
            const std::string text = "no end after " + std::to_string(m_options.timeLimit.count()) +
                                     " s, " + std::to_string(m_devicesDone) + " devices done;" +
                                     where;
            // Said at once: stopping a run that hangs may hang too.
            std::fprintf(stderr, "gang soak: %s\n", text.c_str());
            Problem(text);
            // Set before StopAll, so that the stopped runs' outcomes are not reported again in
            // RunEnded.
            m_bStopping = true;
            Take(gang.StopAll());
        }
        m_result.finished = !late;
        gang.Close();
        // The gang counts every run that did not succeed as failed, a stopped one included.
        if (gang.Updated() != m_result.successes ||
            gang.Failed() != m_result.runs - m_result.successes) {
            Problem("the gang counts " + std::to_string(gang.Updated()) + " updated and " +
                    std::to_string(gang.Failed()) + " failed of the " +
                    std::to_string(m_result.runs) + " runs that ended, " +
                    std::to_string(m_result.successes) + " of them in success");
        }
        m_gang = nullptr;
    }
    // Runs after the gang's block has ended, so the rig's own checks see the gang gone.
    for (std::string& problem : m_rig->Finish()) {
        Problem("the rig: " + problem);
    }
    Summarise();
    m_result.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return m_result;
}

}  // namespace

SoakResult RunGangSoak(const PackageWriter& writer, const CUpdatePackage& package,
                       const SoakOptions& options) {
    // The Soak keeps references to writer, package and options, which outlive it here because it
    // is a temporary of this one expression.
    return Soak(writer, package, options).Run();
}

long ResidentKiB() {
    // Scans for the VmRSS line; kib stays -1 when the file cannot be opened or no line matches.
    std::FILE* f = std::fopen("/proc/self/status", "r");
    char line[256];
    long kib = -1;
    while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) {
            break;
        }
    }
    if (f != nullptr) {
        std::fclose(f);
    }
    return kib;
}

}  // namespace tarv::testing
