// The run database's costs, as figures:
// - what recording costs a run: the station's only calls on a run's path are the recorder's
//   Started and Ended, which copy the record into a queue (no database write on that path);
//   their time per call, and a series of runs on the simulator's virtual clock with the recorder
//   and without it;
// - a unit's history and today's summary on a database of 1,000,000 runs (goal: each under
//   50 ms);
// - the bytes a run takes in the file.
//
//   run_db_bench [--runs N] [--dir DIR]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_support.h"
#include "rig/sim_rig.h"
#include "rundb/run_recorder.h"
#include "station/station.h"
#include "support/package_writer.h"
#include "support/quiet_page.h"

namespace fs = std::filesystem;
using namespace tarv;
using Steady = std::chrono::steady_clock;

namespace {

// Elapsed time on the steady clock in milliseconds, with the fraction kept, so calls of a few
// microseconds still show.
double MsSince(Steady::time_point start) {
    return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

// Builds a plausible run record from `random`. Each field draws from the generator in a fixed
// order, so the same seed always yields the same series of records.
RunRecord Typical(std::mt19937& random, std::int64_t units, int day,
                  std::chrono::system_clock::time_point start) {
    static const char* MESSAGES[] = {
        "Erase map flash faile,please connect usb cable to device !",
        "Write map data faile,please connect usb cable to device !", "Reset device faile !",
        "Send address command faile,please connect usb cable to device !",
        "Stopped: the device was left without valid data; update it again."};
    RunRecord r;
    r.runId = NewRunId();
    r.station = "line-1-station-" + std::to_string(random() % 4 + 1);
    r.place = "1-1." + std::to_string(random() % 64 + 1);
    r.devicePath = "/dev/hidraw" + std::to_string(random() % 64);
    // The draw is widened before the modulo, so the result stays non-negative: with `units` 1000
    // the unit is one of TV100000000 to TV100000999.
    r.unit = "TV" + std::to_string(100000000 + static_cast<std::int64_t>(random()) % units);
    r.unitSource = UnitSource::Serial;
    r.programVersion = "1.4.0";
    r.start = start;
    r.durationMs = 11650 + random() % 200;
    r.deviceVersions = std::array<std::string, 3>{"P100", "S100", "M100"};
    r.packageVersions = {"P210", "S118", "M305"};
    r.packagePath = "C:\\Line\\Packages\\2026-12\\TarvUpdate.Bin";
    r.packageSha256 = "a95db5f9162584da1979928a162d7b93b8caa182075871e6487fbc6adaaa4d91";
    // About 3 runs in 100 fail, each with one of the five messages; durations fall between 11650
    // and 11849 ms.
    const bool failed = random() % 100 < 3;
    r.outcome = failed ? RunOutcome::Failure : RunOutcome::Success;
    if (failed) {
        r.message = MESSAGES[random() % std::size(MESSAGES)];
    }
    r.stepMs = {12, 3150, 40, 5200, 3100, 120, 28};
    (void)day;
    return r;
}

// Times the recorder's two calls on their own, then 300 whole simulated runs without the recorder
// and then with it, so the difference is the recording's cost.
void RecordingOnTheRunsPath(const fs::path& dir) {
    std::printf("== recording on a run's path\n");
    const std::string path = (dir / "path.sqlite").string();
    CRunRecorder recorder(path, "bench");
    // Waits for the recorder before timing, so whatever it does on opening does not fall inside
    // the measured calls.
    recorder.Flush(std::chrono::seconds(30));
    std::mt19937 random(7);
    const RunRecord record = Typical(random, 1000, 0, std::chrono::system_clock::now());
    constexpr int CALLS = 20000;
    double worst = 0;
    const auto all = Steady::now();
    // Each pass is one Started and one Ended, so 20000 passes queue 40000 rows, the figure printed
    // after the drain.
    for (int i = 0; i < CALLS; ++i) {
        const auto one = Steady::now();
        recorder.Started(record);
        recorder.Ended(record);
        worst = std::max(worst, MsSince(one));
    }
    const double total = MsSince(all);
    std::printf(
        "Started + Ended: %.2f us a run on average, %.3f ms the slowest (of %d), while the\n"
        "  recorder thread writes behind them\n",
        total * 1000.0 / CALLS, worst, CALLS);
    const auto drain = Steady::now();
    // Timed on its own, this shows the backlog the recorder thread still had when the calls
    // returned.
    recorder.Flush(std::chrono::minutes(5));
    std::printf("the recorder thread then needed %.0f ms more to write the rest of the %d rows\n",
                MsSince(drain), 2 * CALLS);

    // Whole runs on the virtual clock: the run's own work is all there is to time.
    std::string error;
    testing::PackageWriter writer = testing::TypicalPackage();
    writer.WriteTo(dir / "TarvUpdate.Bin");
    CUpdatePackage package;
    LoadOptions load;
    load.packagePath = (dir / "TarvUpdate.Bin").string();
    if (!LoadPackage(package, load).ok()) {
        std::printf("cannot load the package\n");
        return;
    }
    constexpr int RUNS = 300;
    // Each pass builds a fresh instant-paced rig. The first pass hands the station a null
    // recorder, the second a new database file.
    for (const bool withRecorder : {false, true}) {
        SimOptions options;
        options.instant = true;
        std::unique_ptr<DeviceRig> rig = MakeSimRig(options, error);
        std::unique_ptr<CRunRecorder> runs;
        if (withRecorder) {
            runs = std::make_unique<CRunRecorder>((dir / "runs.sqlite").string(), "bench");
            runs->Flush(std::chrono::seconds(30));
        }
        CStation station(*rig, package, nullptr);
        station.SetRecorder(runs.get(), "bench");
        testing::QuietPage page;
        const auto start = Steady::now();
        int succeeded = 0;
        for (int i = 0; i < RUNS; ++i) {
            // A run's calls go in this order every time: discover, start and join, log, end,
            // release. Without the release the next Discover would begin from a run still held.
            if (!station.Discover()) {
                std::printf("no device\n");
                return;
            }
            station.StartRun(page, false).Join();
            station.LogRun();
            succeeded += station.EndRun().outcome == RunOutcome::Success ? 1 : 0;
            station.ReleaseRun();
        }
        const double ms = MsSince(start);
        std::printf("%d runs (%d succeeded) on the virtual clock %s the recorder: %.2f ms a run\n",
                    RUNS, succeeded, withRecorder ? "with   " : "without", ms / RUNS);
        // The device is closed while the station and rig of this pass still exist.
        station.Link().CloseDevice();
    }
}

// Fills a database with `count` records in batches, times a unit's history and several summaries
// on it, then reports the file's bytes a run.
void AMillionRuns(const fs::path& dir, std::int64_t count) {
    std::printf("== a database of %lld runs\n", static_cast<long long>(count));
    const std::string path = (dir / "million.sqlite").string();
    CRunDatabase::Opened opened = CRunDatabase::Open(path, CRunDatabase::Mode::Write);
    if (opened.database == nullptr) {
        std::printf("cannot open %s: %s\n", path.c_str(), opened.error.c_str());
        return;
    }
    CRunDatabase& db = *opened.database;
    std::mt19937 random(42);
    // With a million runs this gives 100000 units, so a random unit's history holds about ten
    // runs.
    const std::int64_t units = std::max<std::int64_t>(count / 10, 1);  // ten runs a unit
    const auto now = std::chrono::system_clock::now();
    const std::int64_t spanMs = 365LL * 24 * 3600 * 1000;  // a year, up to now
    const auto filling = Steady::now();
    std::vector<RecordWrite> batch;
    for (std::int64_t i = 0; i < count; ++i) {
        // Starts are spread evenly over the year ending now. Run 0 starts a year ago, and a
        // million runs come about 31.5 s apart. `spanMs * i` stays well inside 64 bits: about
        // 3.2e16 at most.
        const auto start = now - std::chrono::milliseconds(spanMs - spanMs * i / count);
        batch.push_back(RecordWrite{Typical(random, units, 0, start), true});
        // Writes every 10000 records, and at the last record also writes the partial batch left
        // over.
        if (batch.size() == 10000 || i + 1 == count) {
            std::string error;
            if (!db.WriteAll(batch, error)) {
                std::printf("write failed: %s\n", error.c_str());
                return;
            }
            batch.clear();
        }
    }
    std::printf("filled in %.1f s\n", MsSince(filling) / 1000.0);

    // A unit's whole history, for units picked at random.
    std::vector<double> times;
    std::size_t found = 0;
    // The generator goes on from where the filling left it, so the 200 units are picked afresh.
    // The timer covers only the query.
    for (int i = 0; i < 200; ++i) {
        RunFilter filter;
        filter.unit =
            "TV" + std::to_string(100000000 + static_cast<std::int64_t>(random()) % units);
        std::vector<RunRow> rows;
        std::string error;
        const auto start = Steady::now();
        db.Runs(filter, rows, error);
        times.push_back(MsSince(start));
        found += rows.size();
    }
    std::sort(times.begin(), times.end());
    // With 200 sorted times, index 100 is taken as the median.
    std::printf("a unit's history: median %.3f ms, slowest %.3f ms (200 units, %.1f runs each)\n",
                times[times.size() / 2], times.back(), static_cast<double>(found) / 200.0);

    RunFilter today;
    // Today begins at local midnight, so its summary may cover few of the runs; the day before is
    // timed as a whole day.
    today.sinceDay = today.untilDay = LocalDay(now);
    std::vector<DaySummary> days;
    std::string error;
    auto start = Steady::now();
    db.Summary(today, days, error);
    const double summaryMs = MsSince(start);
    std::printf("today's summary: %.3f ms (%lld runs today)\n", summaryMs,
                days.empty() ? 0LL : static_cast<long long>(days[0].runs));
    // Today may have just begun: a whole day's summary too, the day before.
    RunFilter yesterday;
    yesterday.sinceDay = yesterday.untilDay = LocalDay(now - std::chrono::hours(24));
    days.clear();
    start = Steady::now();
    db.Summary(yesterday, days, error);
    std::printf("a whole day's summary: %.3f ms (%lld runs that day)\n", MsSince(start),
                days.empty() ? 0LL : static_cast<long long>(days[0].runs));
    DayCounts counts;
    start = Steady::now();
    // The station name is one of the four names the records were given.
    db.Today("line-1-station-1", counts, error);
    std::printf("a station's counters of today: %.3f ms\n", MsSince(start));
    RunFilter month;
    // Only a start day is set, so the summary runs from 30 days back to the newest record.
    month.sinceDay = LocalDay(now - std::chrono::hours(24 * 30));
    days.clear();
    start = Steady::now();
    db.Summary(month, days, error);
    std::printf("the last 30 days' summary: %.1f ms\n", MsSince(start));

    // The writing connection is dropped before the reopen, so after the second close the file's
    // size includes every row written.
    opened.database.reset();
    CRunDatabase::Opened reopened = CRunDatabase::Open(path, CRunDatabase::Mode::Write);
    reopened.database.reset();  // the last connection's close checkpoints the log into the file
    const auto bytes = fs::file_size(path);
    std::printf("file: %.1f MB, %.0f bytes a run (with its indexes)\n",
                static_cast<double>(bytes) / 1e6,
                static_cast<double>(bytes) / static_cast<double>(count));
}

}  // namespace

int main(int argc, char** argv) {
    std::int64_t runs = 1000000;
    std::string folder;
    // A `--runs` value that is not a positive number, which includes text that atoll reads as 0,
    // is refused and leads to the usage message.
    const bool ok = bench::ReadOptions(argc, argv, [&](std::string_view name, const char* value) {
        if (name == "--runs") {
            runs = std::atoll(value);
            return runs > 0;
        }
        if (name == "--dir") {
            folder = value;
            return true;
        }
        return false;
    });
    if (!ok) {
        std::fprintf(stderr, "usage: run_db_bench [--runs N] [--dir DIR]\n");
        return 2;
    }
    // Without `--dir`, a folder named by the process id is made under the temp directory and
    // removed at the end. A folder given by `--dir` keeps its databases.
    const fs::path dir =
        folder.empty() ? fs::temp_directory_path() / ("run-db-bench-" + std::to_string(::getpid()))
                       : fs::path(folder);
    fs::create_directories(dir);
    RecordingOnTheRunsPath(dir);
    AMillionRuns(dir, runs);
    if (folder.empty()) {
        fs::remove_all(dir);
    }
    return 0;
}
