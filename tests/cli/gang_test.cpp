// `update --gang`, run as a separate process: every device at once, each place's output told
// apart, continuous mode per place, and no updater beside a gang.
#include <csignal>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli_process.h"
#include "update_flow.h"

namespace tarv {
namespace {

using testing::CliProcess;
using testing::CliResult;
using testing::Events;
using testing::JsonLines;
using testing::TypicalPackage;
using testing::UpdateFlow;

// Four devices on four ports: each flash right, each plain line prefixed by its place, one log
// line per run, and the summary counts them all.
TEST(Gang, UpdatesEveryDeviceAttachedAtOnce) {
    const UpdateFlow flow(TypicalPackage(), 4);
    const std::string log = flow.PackagePath() + ".log";
    const CliResult run = flow.Run({"--gang", "--sim-ports", "4", "--sim-instant", "--log", log});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    for (int k = 1; k <= 4; ++k) {
        EXPECT_EQ(flow.Mismatch(k), "") << "device " << k;
        const std::string place = "[sim-port-" + std::to_string(k) + "] ";
        EXPECT_NE(run.out.find(place + "Status: Updata success !\n"), std::string::npos) << run.out;
        EXPECT_NE(run.out.find(place + "Progress: 100%\n"), std::string::npos) << run.out;
    }
    std::size_t start = 0;
    for (std::size_t end; (end = run.out.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = run.out.substr(start, end - start);
        EXPECT_TRUE(line.starts_with("[sim-port-") || line.starts_with("Devices updated: "))
            << line;
    }
    EXPECT_NE(run.out.find("Devices updated: 4, failed: 0\n"), std::string::npos) << run.out;
    std::ifstream lines(log);
    std::set<std::string> devices;
    for (std::string line; std::getline(lines, line);) {
        const auto record = nlohmann::json::parse(line);
        EXPECT_EQ(record["result"], "success");
        devices.insert(record["device"]);
    }
    EXPECT_EQ(devices,
              (std::set<std::string>{"sim:tarv1/0", "sim:tarv2/0", "sim:tarv3/0", "sim:tarv4/0"}));
}

// Every JSON event of a place names the place and the device; a failure's message is its
// place's, and the exit status says one device failed.
TEST(Gang, JsonEventsCarryThePlaceAndTheDevice) {
    const UpdateFlow flow(TypicalPackage(), 3);
    const CliResult run = flow.Run({"--gang", "--sim-ports", "3", "--sim-instant", "--json",
                                    "--sim-fault", "2:refuse-writes"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const auto lines = JsonLines(run.out);
    std::map<std::string, std::string> outcomeByPlace;
    for (const auto& line : lines) {
        if (line["event"] == "summary") {
            EXPECT_EQ(line["updated"], 2);
            EXPECT_EQ(line["failed"], 1);
            continue;
        }
        ASSERT_TRUE(line.contains("place") && line["place"].is_string()) << line;
        ASSERT_TRUE(line.contains("device")) << line;
        if (line["event"] != "place") {
            // Device k is on port k.
            EXPECT_EQ(line["device"].get<std::string>().substr(8, 1),
                      line["place"].get<std::string>().substr(9))
                << line;
        }
        if (line["event"] == "result") {
            outcomeByPlace[line["place"]] = line["outcome"];
            if (line["place"] == "sim-port-2") {
                EXPECT_FALSE(line["message"].is_null()) << line;
            }
        }
    }
    EXPECT_EQ(outcomeByPlace, (std::map<std::string, std::string>{{"sim-port-1", "success"},
                                                                  {"sim-port-2", "failure"},
                                                                  {"sim-port-3", "success"}}));
    EXPECT_NE(run.err.find("tarv-updater-cli: [sim-port-2] "), std::string::npos) << run.err;
    EXPECT_EQ(flow.Mismatch(1), "");
    EXPECT_EQ(flow.Mismatch(3), "");
}

// Continuous mode: the operator swaps devices on each of three ports on its own; every device
// gets its run, and the one that fails is not taken for the next one on its port.
TEST(Gang, ContinuousModeUpdatesEachPortsSeries) {
    const UpdateFlow flow(TypicalPackage(), 8);
    const CliResult run = flow.Run({"--gang", "--continuous", "--sim-ports", "3", "--sim-devices",
                                    "8", "--sim-instant", "--json", "--sim-fault", "5:stay-away"});
    EXPECT_EQ(run.status, 1) << run.err;
    std::map<std::string, std::string> lastOutcome;  // device name: outcome
    for (const auto& result : Events(JsonLines(run.out), "result")) {
        const std::string device = result["device"];
        lastOutcome[device.substr(0, device.find('/'))] = result["outcome"];
    }
    ASSERT_EQ(lastOutcome.size(), 8u) << run.out;
    for (const auto& [device, outcome] : lastOutcome) {
        EXPECT_EQ(outcome, device == "sim:tarv5" ? "failure" : "success") << device;
    }
    for (int k = 1; k <= 8; ++k) {
        if (k != 5) {
            EXPECT_EQ(flow.Mismatch(k), "") << "device " << k;
        }
    }
    const auto summary = Events(JsonLines(run.out), "summary");
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_EQ(summary[0]["updated"], 7);
}

// Another updater holds the machine's marker: the gang does not start, and says why.
TEST(Gang, RefusesToStartBesideAnotherUpdater) {
    const UpdateFlow flow(TypicalPackage(), 2);
    const CliResult run =
        flow.Run({"--gang", "--sim-ports", "2", "--sim-instant", "--sim-fault", "in-use"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("Another updater is running on this machine"), std::string::npos)
        << run.err;
    EXPECT_EQ(flow.After(1), flow.Before(1));
    EXPECT_EQ(flow.After(2), flow.Before(2));
}

// On a terminal: one line per place, the block redrawn in place; Ctrl-C stops every run, and
// each says so.
TEST(Gang, OnATerminalOneLinePerPlaceAndCtrlCStopsThemAll) {
    const UpdateFlow flow(TypicalPackage(), 2);
    CliProcess process(flow.Arguments({"--gang", "--sim-ports", "2"}), /*onTerminal=*/true);
    ASSERT_TRUE(process.WaitForOutput("complete"));
    process.Signal(SIGINT);
    const CliResult run = process.Finish();
    EXPECT_EQ(run.status, 128 + SIGINT) << run.out;
    // The block of two lines goes back up two lines to be redrawn.
    EXPECT_NE(run.out.find("\x1b[2A"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\rsim-port-1  ["), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("\rsim-port-2  ["), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("[sim-port-1] Update stopped before its end"), std::string::npos)
        << run.out;
    // The stopped runs are counted as stopped, not as failures, and each row's last drawing
    // says how its run ended, not the percentage it had reached.
    EXPECT_NE(run.out.find("Devices updated: 0, failed: 0, stopped: 2"), std::string::npos)
        << run.out;
    for (const std::string place : {"sim-port-1", "sim-port-2"}) {
        const std::size_t last = run.out.rfind("\r" + place + "  [");
        ASSERT_NE(last, std::string::npos) << run.out;
        const std::string row = run.out.substr(last, run.out.find('\n', last) - last);
        EXPECT_NE(row.find("Update stopped before its end"), std::string::npos) << row;
    }
}

}  // namespace
}  // namespace tarv
