// Gang mode on the simulated rig, driven as a front end drives it: every device at once, each
// found again after its reset at its own port, continuous mode per port, and the in-use marker
// held for the whole gang.
#include "station/gang_station.h"

#include <deque>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rig/sim_rig.h"
#include "support/package_writer.h"
#include "support/quiet_page.h"
#include "support/run_output.h"
#include "support/station_fixture.h"

namespace tarv {
namespace {

class Gang : public testing::StationFixture {
  protected:
    CGangStation::PageFor Pages() {
        return [this](std::size_t, const std::string&) -> ProgressPage& {
            return m_pages.emplace_back();
        };
    }

    // Drives the gang as the console does, on the rig's poll clock, until it has finished.
    std::vector<GangEvent> RunToTheEnd(CGangStation& gang, DeviceRig& rig) {
        std::vector<GangEvent> events = gang.Start();
        for (int rounds = 0; !gang.Finished(); ++rounds) {
            if (rounds > 200000) {
                ADD_FAILURE() << "the gang never finished";
                break;
            }
            for (GangEvent& event : gang.Collect()) {
                events.push_back(std::move(event));
            }
            rig.PollClock().SleepFor(POLL_INTERVAL_MS);
            for (GangEvent& event : gang.Poll()) {
                events.push_back(std::move(event));
            }
        }
        gang.Close();
        return events;
    }

    static std::vector<const GangEvent*> Ended(const std::vector<GangEvent>& events) {
        std::vector<const GangEvent*> ended;
        for (const GangEvent& event : events) {
            if (event.kind == GangEvent::Kind::RunEnded) {
                ended.push_back(&event);
            }
        }
        return ended;
    }

    std::deque<testing::QuietPage> m_pages;
};

// Four devices at once: each found again after its reset at its own port, never another's, and
// each flash exactly what the package makes of its own starting image.
TEST_F(Gang, EveryDeviceAttachedIsUpdatedAtOnceEachAtItsOwnPlace) {
    constexpr int PORTS = 4;
    std::vector<testing::Bytes> before;
    for (int k = 1; k <= PORTS; ++k) {
        before.push_back(testing::FlashPattern(static_cast<std::uint32_t>(k)));
        std::ofstream(m_dir / ("in." + std::to_string(k)), std::ios::binary)
            .write(reinterpret_cast<const char*>(before.back().data()),
                   static_cast<std::streamsize>(before.back().size()));
    }
    SimOptions options;
    options.ports = PORTS;
    options.flashIn = m_dir / "in";
    options.flashOut = m_dir / "out";
    const std::unique_ptr<DeviceRig> rig = Rig(options);
    std::string error;
    const std::unique_ptr<CRunLog> log = CRunLog::Open(m_dir / "runs.log", error);
    ASSERT_NE(log, nullptr) << error;
    {
        CGangStation gang(*rig, m_package, log.get(), false, Pages());
        ASSERT_TRUE(gang.Open(error)) << error;
        const std::vector<GangEvent> events = RunToTheEnd(gang, *rig);

        ASSERT_EQ(gang.Places().size(), static_cast<std::size_t>(PORTS));
        int started = 0;
        for (const GangEvent& event : events) {
            started += event.kind == GangEvent::Kind::RunStarted ? 1 : 0;
        }
        EXPECT_EQ(started, PORTS);
        for (const GangEvent* ended : Ended(events)) {
            const GangPlace& place = gang.Places()[ended->place];
            EXPECT_EQ(ended->record.outcome, RunOutcome::Success) << place.place;
            // Port k holds device k: its path before the reset names it.
            EXPECT_EQ("sim-port-" + ended->record.devicePath.substr(8, 1), place.place);
            EXPECT_EQ(place.deviceVersions, (std::array<std::string, 3>{"P100", "S100", "M100"}));
        }
        EXPECT_EQ(Ended(events).size(), static_cast<std::size_t>(PORTS));
        EXPECT_EQ(gang.Updated(), PORTS);
        EXPECT_EQ(gang.Failed(), 0);
    }
    EXPECT_EQ(rig->Finish(), std::vector<std::string>{});
    for (int k = 1; k <= PORTS; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(testing::FlashMismatch(m_writer, before[k - 1],
                                         testing::ReadBytes(m_dir / ("out." + std::to_string(k)))),
                  "");
    }
    std::ifstream lines(m_dir / "runs.log");
    int count = 0;
    for (std::string line; std::getline(lines, line);) {
        ++count;
    }
    EXPECT_EQ(count, PORTS) << "one line per run";
}

// Continuous mode with the simulator's operator swapping devices on three ports on their own:
// every device is updated once, a faulty one fails with its message and is not taken for the
// next, and the series ends.
TEST_F(Gang, ContinuousModeFollowsEachPortOnItsOwn) {
    SimOptions options;
    options.ports = 3;
    options.devices = 10;
    options.faults = {"2:stay-away", "7:unplug-after=40"};
    const std::unique_ptr<DeviceRig> rig = Rig(options);
    std::string error;
    {
        CGangStation gang(*rig, m_package, nullptr, true, Pages());
        ASSERT_TRUE(gang.Open(error)) << error;
        const std::vector<GangEvent> events = RunToTheEnd(gang, *rig);
        std::map<std::string, RunOutcome> byDevice;  // the device's name: its last outcome
        for (const GangEvent* ended : Ended(events)) {
            const std::string name =
                ended->record.devicePath.substr(4, ended->record.devicePath.find('/') - 4);
            byDevice[name] = ended->record.outcome;
            if (ended->record.outcome != RunOutcome::Success) {
                EXPECT_FALSE(ended->message.empty()) << name;
            }
        }
        ASSERT_EQ(byDevice.size(), 10u);
        for (const auto& [name, outcome] : byDevice) {
            EXPECT_EQ(outcome, name == "tarv2" || name == "tarv7" ? RunOutcome::Failure
                                                                  : RunOutcome::Success)
                << name;
        }
        EXPECT_EQ(gang.Updated(), 8);
        EXPECT_EQ(gang.Places().size(), 3u);
    }
    EXPECT_EQ(rig->Finish(), std::vector<std::string>{});
}

// The last device fails and stays attached: once the operator has no device left, the series
// ends, as the single-device one does, and the failed device is not tried for ever.
TEST_F(Gang, ASeriesEndsAfterItsLastDeviceAlsoWhenThatOneFailed) {
    SimOptions options;
    options.ports = 1;
    options.devices = 2;
    options.faults = {"2:refuse-writes"};
    const std::unique_ptr<DeviceRig> rig = Rig(options);
    std::string error;
    CGangStation gang(*rig, m_package, nullptr, true, Pages());
    ASSERT_TRUE(gang.Open(error)) << error;
    const std::vector<GangEvent> events = RunToTheEnd(gang, *rig);
    EXPECT_TRUE(gang.Finished());
    EXPECT_EQ(gang.Updated(), 1);
    EXPECT_EQ(gang.Failed(), 1);
    EXPECT_EQ(Ended(events).size(), 2u);
}

// While a gang is open, another updater finds no device it may have, and a second gang refuses
// to start with a message that says why.
TEST_F(Gang, HoldsTheMachineWideMarkerForItsWholeLife) {
    SimOptions options;
    options.ports = 2;
    const std::unique_ptr<DeviceRig> rig = Rig(options);
    std::string error;
    {
        CGangStation gang(*rig, m_package, nullptr, true, Pages());
        ASSERT_TRUE(gang.Open(error)) << error;
        EXPECT_EQ(rig->Link().OpenDevice(), 0) << "a single-device updater beside the gang";
        EXPECT_FALSE(rig->Link().HeldPath().empty());

        CGangStation second(*rig, m_package, nullptr, false, Pages());
        EXPECT_FALSE(second.Open(error));
        EXPECT_NE(error.find("Another updater is running"), std::string::npos) << error;
    }
    // Gone with the gang.
    EXPECT_EQ(rig->Link().OpenDevice(), 1);
    rig->Link().CloseDevice();
    EXPECT_EQ(rig->Finish(), std::vector<std::string>{});
}

TEST_F(Gang, ADeviceThatCannotTellItsPortIsLeftAlone) {
    const std::unique_ptr<DeviceRig> rig = Rig({});
    sim::SimTransport& transport = dynamic_cast<sim::SimTransport&>(rig->Transport());
    sim::SimulatedDevice& unplaced = transport.AddDevice({});
    unplaced.Unplug();
    unplaced.PlugInAt("");
    std::string error;
    CGangStation gang(*rig, m_package, nullptr, false, Pages());
    ASSERT_TRUE(gang.Open(error)) << error;
    const std::vector<GangEvent> events = RunToTheEnd(gang, *rig);
    ASSERT_EQ(gang.Places().size(), 1u) << "only the device that says where it is";
    int refused = 0;
    for (const GangEvent& event : events) {
        if (event.kind == GangEvent::Kind::Refused) {
            ++refused;
            ASSERT_EQ(event.hints.size(), 1u);
            EXPECT_NE(event.hints[0].find(unplaced.Path()), std::string::npos) << event.hints[0];
        }
    }
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(gang.Updated(), 1);
}

}  // namespace
}  // namespace tarv
