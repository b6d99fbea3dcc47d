// The station on the simulated rig, driven as a front end drives it: discovery and its hints, a
// series of runs with its counters and log lines, and the poll between runs.
#include "station/station.h"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/device_access.h"
#include "rig/sim_rig.h"
#include "support/quiet_page.h"
#include "support/station_fixture.h"

namespace tarv {
namespace {

class Station : public testing::StationFixture {
  protected:
    std::vector<std::string> LogLines(const std::string& path) {
        std::ifstream in(path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    testing::QuietPage m_page;
};

TEST_F(Station, DiscoverySaysWhyADeviceThatIsThereCannotBeHad) {
    const struct {
        const char* name;
        std::vector<std::string> faults;
        bool unplugged;
        bool found;
        const char* hintHas;  // empty: no hint
    } cases[] = {
        {"a device", {}, false, true, ""},
        {"none", {}, true, false, ""},
        {"not permitted", {"not-permitted"}, false, false, "may not open it"},
        {"held by another updater", {"in-use"}, false, false, "another updater has it open"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimOptions options;
        options.faults = c.faults;
        options.startUnplugged = c.unplugged;
        const std::unique_ptr<DeviceRig> rig = Rig(options);
        CStation station(*rig, m_package, nullptr);
        std::vector<std::string> hints{"stale"};
        EXPECT_EQ(station.Discover(&hints), c.found);
        if (*c.hintHas == '\0') {
            EXPECT_TRUE(hints.empty());
        } else {
            ASSERT_EQ(hints.size(), 1u);
            EXPECT_NE(hints[0].find(c.hintHas), std::string::npos) << hints[0];
        }
        if (c.faults == std::vector<std::string>{"not-permitted"}) {
            // What to do about it, in this system's terms (the udev rule on Linux).
            EXPECT_NE(hints[0].find(platform::DeviceAccessRemedy()), std::string::npos) << hints[0];
        }
        station.Link().CloseDevice();
    }
}

// Three devices swapped by the simulator's operator, the second never back from its reset: each
// run is logged once, counted, and the poll starts the next run on the next device only.
TEST_F(Station, ASeriesIsLoggedOnceARunAndCounted) {
    SimOptions options;
    options.devices = 3;
    options.faults = {"2:stay-away"};
    const std::unique_ptr<DeviceRig> rig = Rig(options);
    std::string error;
    const std::unique_ptr<CRunLog> log = CRunLog::Open(m_dir / "runs.log", error);
    ASSERT_NE(log, nullptr) << error;
    CStation station(*rig, m_package, log.get());

    ASSERT_TRUE(station.Discover());
    std::vector<std::string> devices;
    for (int run = 0; run < 3; ++run) {
        CUpdateRun& running = station.StartRun(m_page, true);
        running.Join();
        EXPECT_EQ(station.LogRun(), "");
        EXPECT_EQ(station.LogRun(), "") << "a second call writes nothing";
        const RunRecord record = station.EndRun();
        devices.push_back(record.devicePath);
        EXPECT_EQ(record.outcome, run == 1 ? RunOutcome::Failure : RunOutcome::Success);
        if (station.AllDone()) {
            break;
        }
        int polls = 0;
        while (station.Poll(record.outcome == RunOutcome::Success) != PollAction::StartRun) {
            rig->PollClock().SleepFor(POLL_INTERVAL_MS);
            ASSERT_LT(++polls, 100) << "no next device";
        }
    }
    // The operator plugs in the later devices: their second appearance on the bus.
    EXPECT_EQ(devices, (std::vector<std::string>{"sim:tarv1/0", "sim:tarv2/1", "sim:tarv3/1"}));
    EXPECT_TRUE(station.AllDone());
    EXPECT_EQ(station.Updated(), 2);
    EXPECT_EQ(station.Failed(), 1);
    const std::vector<std::string> lines = LogLines(m_dir / "runs.log");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_NE(lines[1].find("\"result\":\"failure\""), std::string::npos) << lines[1];
    station.ReleaseRun();
    station.Link().CloseDevice();
    EXPECT_EQ(rig->Finish(), std::vector<std::string>{});
}

TEST_F(Station, ALogThatCannotTakeTheLineIsSaidAndRemembered) {
    std::string error;
    const std::unique_ptr<CRunLog> log = CRunLog::Open("/dev/full", error);
    ASSERT_NE(log, nullptr) << error;
    const std::unique_ptr<DeviceRig> rig = Rig({});
    CStation station(*rig, m_package, log.get());
    ASSERT_TRUE(station.Discover());
    station.StartRun(m_page, false).Join();
    EXPECT_NE(station.LogRun(), "");
    EXPECT_TRUE(station.LogFailed());
    EXPECT_EQ(station.EndRun().outcome, RunOutcome::Success) << "the run itself went well";
}

// Waiting on a device that may not be opened: the hint comes with the first poll that meets it,
// and again only when it changes.
TEST_F(Station, APollSaysEachHintOncePerChange) {
    SimOptions options;
    options.faults = {"not-permitted"};
    const std::unique_ptr<DeviceRig> rig = Rig(options);
    CStation station(*rig, m_package, nullptr);
    std::vector<std::vector<std::string>> said;
    for (int poll = 0; poll < 4; ++poll) {
        std::vector<std::string> hints;
        EXPECT_EQ(station.Poll(false, &hints), PollAction::KeepWaiting);
        said.push_back(hints);
    }
    ASSERT_EQ(said[0].size(), 1u);
    for (int poll = 1; poll < 4; ++poll) {
        EXPECT_TRUE(said[poll].empty()) << poll;
    }
}

}  // namespace
}  // namespace tarv
