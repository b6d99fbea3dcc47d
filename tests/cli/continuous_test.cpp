// Continuous mode and the operator's side: a series of simulated devices, and the question and the
// progress line on a terminal.
#include <chrono>
#include <csignal>
#include <ctime>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "update_flow.h"

namespace tarv {
namespace {

using testing::Bytes;
using testing::CliProcess;
using testing::CliResult;
using testing::Events;
using testing::JsonLines;
using testing::PackageWriter;
using testing::PatternBytes;
using testing::ReadBytes;
using testing::Sha256Sum;
using testing::TypicalPackage;
using testing::UpdateFlow;
using testing::WriteFile;

// The exact notice text printed between runs in continuous mode. It is matched whole against each
// JSON notice event and inside the plain output.
const std::string NOTICE =
    "If you need to continue, please connect the USB cable to the new machine !";

// The size test comes first so that the compare offset cannot wrap below zero. An empty `end`
// always matches.
bool EndsWith(const std::string& text, const std::string& end) {
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Collects the outcome of every result event in stream order, so a device that is tried twice
// shows up twice.
std::vector<std::string> Outcomes(const std::vector<nlohmann::json>& lines) {
    std::vector<std::string> outcomes;
    for (const auto& result : Events(lines, "result")) {
        outcomes.push_back(result["outcome"]);
    }
    return outcomes;
}

// Each case runs three simulated devices, with faults aimed at device 2 by the "2:" prefix. The
// case lists the outcomes in order and the counts the summary must give. In the mute case there
// are four outcomes for three devices because device 2 is tried twice.
TEST(Continuous, UpdatesOneDeviceAfterAnotherAndCountsTheFailures) {
    const std::string S = "success";
    const std::string F = "failure";
    const struct {
        const char* name;
        std::vector<std::string> faults;
        std::vector<std::string> outcomes;
        int updated;
        int failed;
    } cases[] = {
        {"three good devices", {}, {S, S, S}, 3, 0},
        {"the second never comes back from its reset", {"2:stay-away"}, {S, F, S}, 2, 1},
        // Report 20 is in the map write: query, reset, 5 for the address record, 2 for the erase.
        {"the second unplugged in the middle", {"2:unplug-after=20"}, {S, F, S}, 2, 1},
        // A failed device still attached is tried again by the poll, before the operator has
        // taken it away.
        {"the second stays attached and mute", {"2:never-answer"}, {S, F, F, S}, 2, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const UpdateFlow flow(TypicalPackage(), 3);
        std::vector<std::string> extra = {"--sim-instant", "--continuous", "--sim-devices", "3",
                                          "--json"};
        for (const std::string& fault : c.faults) {
            // Each fault adds its own pair of arguments, so several faults can be given.
            extra.insert(extra.end(), {"--sim-fault", fault});
        }
        const CliResult run = flow.Run(extra);
        // The status is 0 only when no run failed; one or more failures give 1.
        EXPECT_EQ(run.status, c.failed == 0 ? 0 : 1) << run.err;
        const auto lines = JsonLines(run.out);
        EXPECT_EQ(Outcomes(lines), c.outcomes) << run.out;
        ASSERT_FALSE(lines.empty());
        // The summary must be the last line and hold exactly these four fields. Stopped is 0 here
        // because no signal is sent.
        EXPECT_EQ(lines.back(), (nlohmann::json{{"event", "summary"},
                                                {"updated", c.updated},
                                                {"failed", c.failed},
                                                {"stopped", 0}}));
        // There is one notice between each pair of runs. For example, the mute case has four
        // outcomes, so it expects three notices.
        EXPECT_EQ(Events(lines, "notice").size(), c.outcomes.size() - 1)
            << "a wait after every run but the last";
        for (const auto& notice : Events(lines, "notice")) {
            EXPECT_EQ(notice["text"], NOTICE);
        }
        // Devices 1 and 3 must always end up fully written. Device 2 is checked only when nothing
        // failed, because a failed device may be left part written.
        for (int device : {1, 3}) {
            EXPECT_EQ(flow.Mismatch(device), "") << "device " << device;
        }
        if (c.failed == 0) {
            EXPECT_EQ(flow.Mismatch(2), "");
        }
    }
}

TEST(Continuous, TheLogHasOneLineForEachRunAndKeepsWhatWasThere) {
    const UpdateFlow flow(TypicalPackage(), 3);
    const testing::TempDir dir;
    const std::string log = dir / "line.log";
    // A line already in the file shows that the log is appended to and not replaced.
    WriteFile(log, std::string_view("an earlier line\n"));
    // The time taken before and after the run brackets every start time the log may hold.
    const auto before = std::chrono::system_clock::now();
    const CliResult run = flow.Run({"--sim-instant", "--continuous", "--sim-devices", "3", "--log",
                                    log, "--sim-fault", "2:stay-away", "--station", "line-9"});
    const auto after = std::chrono::system_clock::now();
    EXPECT_EQ(run.status, 1) << run.err;

    const Bytes bytes = ReadBytes(log);
    std::istringstream text(std::string(bytes.begin(), bytes.end()));
    std::string first;
    std::getline(text, first);
    EXPECT_EQ(first, "an earlier line");
    std::vector<nlohmann::json> records;
    for (std::string line; std::getline(text, line);) {
        records.push_back(nlohmann::json::parse(line));
    }
    // There must be one record for each run, the failed run included, and none for the earlier
    // line.
    ASSERT_EQ(records.size(), 3u);
    const nlohmann::json package = {{"program", "P101"}, {"sound", "S202"}, {"map", "M303"}};
    const nlohmann::json device = {{"program", "P100"}, {"sound", "S100"}, {"map", "M100"}};
    const std::regex iso(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)");
    std::string lastStart;
    for (std::size_t k = 0; k < records.size(); ++k) {
        SCOPED_TRACE(k + 1);
        const nlohmann::json& r = records[k];
        // Thirteen fields exactly, so a field added or dropped fails the test.
        ASSERT_EQ(r.size(), 13u) << r.dump();
        const std::string start = r["start"];
        EXPECT_TRUE(std::regex_match(start, iso)) << start;
        // Fixed-width ISO strings sort in time order, so comparing them as strings checks that the
        // runs are in order.
        EXPECT_GE(start, lastStart) << "in the order of the runs";
        std::tm utc{};
        // strptime stops at the seconds and leaves out the milliseconds and the "Z". timegm reads
        // the fields as UTC.
        ASSERT_NE(strptime(start.c_str(), "%Y-%m-%dT%H:%M:%S", &utc), nullptr);
        const std::time_t at = timegm(&utc);
        // The one-second margin covers the fraction of a second that is dropped on both sides of
        // the comparison.
        EXPECT_GE(at, std::chrono::system_clock::to_time_t(before) - 1);
        EXPECT_LE(at, std::chrono::system_clock::to_time_t(after));
        lastStart = start;
        // rfind at position 0 is a prefix test. For run 2 the device must start with "sim:tarv2/".
        EXPECT_EQ(r["device"].get<std::string>().rfind("sim:tarv" + std::to_string(k + 1) + "/", 0),
                  0u)
            << r["device"];
        EXPECT_EQ(r["deviceVersions"], device);
        EXPECT_EQ(r["packageVersions"], package);
        EXPECT_EQ(r["package"], flow.PackagePath());
        EXPECT_EQ(r["packageSha256"], Sha256Sum(flow.PackagePath()));
        // Which run of which unit, where: as the run database has it.
        EXPECT_EQ(r["runId"].get<std::string>().size(), 36u) << r["runId"];
        EXPECT_EQ(r["station"], "line-9");
        EXPECT_EQ(r["place"], "sim-port-1");
        EXPECT_EQ(r["unit"], "SIM-00000" + std::to_string(k + 1));
    }
    // Consecutive runs get distinct run ids.
    EXPECT_NE(records[0]["runId"], records[1]["runId"]);
    // A whole run waits 2 s and 1 s around the reset; the one that never reconnects also tries
    // 150 times 100 ms apart (on the virtual clock).
    EXPECT_EQ(records[0]["result"], "success");
    EXPECT_EQ(records[0]["message"], nullptr);
    // At least 2000 + 1000 = 3000 ms for a good run.
    EXPECT_GE(records[0]["durationMs"].get<int>(), 3000);
    EXPECT_EQ(records[1]["result"], "failure");
    EXPECT_EQ(records[1]["message"],
              "Connect to device faile,please connect usb cable to device !");
    // At least 2000 + 150 × 100 + 1000 = 18000 ms for the device that never reconnects.
    EXPECT_GE(records[1]["durationMs"].get<int>(), 2000 + 150 * 100 + 1000);
    EXPECT_EQ(records[2]["result"], "success");
    // Without --json the output ends with the plain summary line.
    EXPECT_TRUE(EndsWith(run.out, "Devices updated: 2, failed: 1\n")) << run.out;
}

TEST(Continuous, ALogThatCannotBeWrittenIsSaidBeforeAnyDeviceIsTouched) {
    const UpdateFlow flow(TypicalPackage());
    // The log path cannot be created, so the run must fail before any device is made.
    const CliResult run = flow.Run({"--sim-instant", "--log", "/nonexistent/line.log"});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err,
              "tarv-updater-cli: cannot write the log /nonexistent/line.log: No such file or "
              "directory\n");
    EXPECT_EQ(run.out, "");
    // After() being empty shows that no simulated device was ever made.
    EXPECT_TRUE(flow.After().empty()) << "the simulated device was never made";
}

TEST(Continuous, PlainOutputNumbersTheRunsAndEndsWithTheSummary) {
    const UpdateFlow flow(TypicalPackage(), 2);
    const CliResult run = flow.Run({"--sim-instant", "--continuous", "--sim-devices", "2"});
    EXPECT_EQ(run.status, 0) << run.err;
    // The last percentage of a run may come after its status line; the run's line comes after
    // both.
    EXPECT_NE(run.out.find("Run 1: success\n" + NOTICE + "\n"), std::string::npos) << run.out;
    EXPECT_TRUE(EndsWith(run.out, "Run 2: success\nDevices updated: 2, failed: 0\n")) << run.out;
}

TEST(Continuous, WaitingOnADeviceThatMayNotBeOpenedGivesTheHintOnce) {
    const UpdateFlow flow(TypicalPackage());
    CliProcess process(flow.Arguments(
        {"--sim-instant", "--continuous", "--json", "--sim-fault", "not-permitted"}));
    // Waits for the hint key in the JSON stream.
    ASSERT_TRUE(process.WaitForOutput("\"hint\""));
    // Later polls meet the same node.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // Continuous mode would wait for ever, so SIGINT ends it.
    process.Signal(SIGINT);
    const CliResult run = process.Finish();
    const auto hints = Events(JsonLines(run.out), "hint");
    ASSERT_EQ(hints.size(), 1u) << run.out;
    EXPECT_NE(hints[0]["text"].get<std::string>().find("sim:tarv1/0"), std::string::npos);
    EXPECT_EQ(Events(JsonLines(run.out), "result").size(), 0u) << "it never counts as found";
}

// CPU time (user and system) and resident memory of a running process, from /proc.
struct Usage {
    double cpuSeconds = 0;
    long rssKiB = 0;
};
Usage UsageOf(pid_t pid) {
    Usage usage;
    // Reads the whole stat file as a single line of text.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command's closing parenthesis: state is field 3, utime 14, stime 15.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::vector<std::string> f((std::istream_iterator<std::string>(fields)),
                               std::istream_iterator<std::string>());
    // Guards the indices in case the file is unreadable or short. Clock ticks are divided by ticks
    // per second to give seconds.
    if (f.size() > 13) {
        usage.cpuSeconds = static_cast<double>(std::stol(f[11]) + std::stol(f[12])) /
                           static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmRSS:", 0) == 0) {
            // stol skips the spaces after "VmRSS:" and stops at the " kB" suffix.
            usage.rssKiB = std::stol(line.substr(6));
        }
    }
    return usage;
}

// Without the simulated operator nobody swaps the device on the virtual clock: the wait is for a
// person, and it idles as it would with a real device, neither spinning nor growing.
TEST(Continuous, WaitingForAPersonOnTheVirtualClockIdles) {
    const UpdateFlow flow(TypicalPackage());
    CliProcess process(flow.Arguments({"--sim-instant", "--continuous"}));
    ASSERT_TRUE(process.WaitForOutput(NOTICE));
    // Lets the process settle into its wait before the first sample is taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const Usage before = UsageOf(process.Pid());
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const Usage after = UsageOf(process.Pid());
    process.Signal(SIGINT);
    const CliResult run = process.Finish();
    // A signal ends the wait with the status 128 + signal.
    EXPECT_EQ(run.status, 128 + SIGINT) << run.err;
    // Less than 0.75 s of CPU over 1.5 s of wall time, which means the wait does not spin.
    EXPECT_LT(after.cpuSeconds - before.cpuSeconds, 0.75) << "the wait spins";
    // 4096 KiB is 4 MiB of growth allowed between the two samples.
    EXPECT_LT(after.rssKiB - before.rssKiB, 4096) << "the wait grows";
    // The first device was updated before the wait began.
    EXPECT_TRUE(EndsWith(run.out, "Devices updated: 1, failed: 0\n")) << run.out;
}

// --- On a terminal ------------------------------------------------------------------------------

TEST(Terminal, AsksTheVersionQuestionAndRedrawsOneProgressLine) {
    // "maybe" is no answer, so the question is asked again and "y" then goes ahead with status 0.
    // "n" declines with status 1 and leaves the device untouched.
    const struct {
        const char* typed;
        int status;
        bool rewritten;
    } cases[] = {
        {"maybe\ny\n", 0, true},
        {"n\n", 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        const UpdateFlow flow(TypicalPackage());
        // The device reports the same versions as the package, which is what brings up the
        // latest-version question.
        CliProcess process(flow.Arguments({"--sim-instant", "--sim-versions", "P101,S202,M303"}),
                           /*onTerminal=*/true);
        ASSERT_TRUE(process.WaitForOutput(
            "tarv-updater-cli: It's the latest version, Do you continue to updata ? [y/n] "));
        process.Type(c.typed);
        const CliResult run = process.Finish();
        EXPECT_EQ(run.status, c.status) << run.out;
        if (c.rewritten) {
            EXPECT_EQ(flow.Mismatch(), "");
            // Each redraw goes back to the line's start and clears what is left of it.
            EXPECT_NE(run.out.find("\r[#"), std::string::npos) << run.out;
            // "\x1b[K" is the ANSI sequence that erases to the end of the line.
            EXPECT_NE(run.out.find("%  Updata success !\x1b[K"), std::string::npos) << run.out;
            // On a terminal the progress is redrawn in place, with no plain status lines.
            EXPECT_EQ(run.out.find("Status: "), std::string::npos) << "no plain lines";
        } else {
            // A declined update leaves the flash exactly as it was.
            EXPECT_EQ(flow.After(), flow.Before());
        }
    }
}

}  // namespace
}  // namespace tarv
