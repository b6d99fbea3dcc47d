// The link against the simulated device: the commands of an update in the order a run sends
// them, and the device faults a run must survive.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "link/commands.h"
#include "link/hid_link.h"
#include "sim/simulator.h"
#include "support/fake_clock.h"
#include "support/package_writer.h"

namespace tarv {
namespace {

using testing::FakeClock;

// AddDevice overwrites the name and the three versions of any config it is given, so the device
// always answers with "P210", "S118" and "M305".
class LinkWithSimulator : public ::testing::Test {
  protected:
    sim::SimulatedDevice& AddDevice(sim::DeviceConfig config = {}) {
        config.name = "tarv";
        config.programVersion = "P210";
        config.soundVersion = "S118";
        config.mapVersion = "M305";
        return m_transport.AddDevice(config);
    }

    // Opens the device again after a reset, as a run does: up to 150 tries, 100 ms apart.
    bool Reconnect() {
        // The sleep runs after every try, including a successful one, so 150 tries cover up to 15
        // s of simulated time.
        for (int attempt = 0; attempt < 150; ++attempt) {
            const bool opened = m_link.ReopenDevice() == 1;
            m_clock.SleepFor(100);
            if (opened) {
                return true;
            }
        }
        return false;
    }

    FakeClock m_clock{5000};
    sim::SimTransport m_transport{m_clock};
    sim::SimInUseMarker m_marker;
    CHidLink m_link{m_transport, m_marker, m_clock};
};

std::array<char, 20> VersionText(const char* fourteen) {
    std::array<char, 20> text{};
    std::copy_n(fourteen, 14, text.begin());
    return text;
}

TEST_F(LinkWithSimulator, AWholeCommandSequenceLeavesTheExpectedFlashAndNoViolation) {
    sim::SimulatedDevice& device = AddDevice();
    // 3 × 4096 + 512 = 12800 bytes = 50 pages of 256; 64 × 256 = 16384 bytes.
    const testing::Bytes map = testing::PatternBytes(3 * 4096 + 512, 7);  // 50 pages
    const testing::Bytes sound = testing::PatternBytes(64 * 256, 8);      // 64 pages

    ASSERT_EQ(m_link.OpenDevice(), 1);
    const std::string firstPath = device.Path();
    InfoReply reply;
    EXPECT_EQ(QueryDeviceInfo(m_link, &reply), 64);
    EXPECT_TRUE(reply.MatchesVersionText(VersionText("P210SS118CM305")));
    EXPECT_FALSE(reply.MatchesVersionText(VersionText("P210SS117CM305"))) << "the sound differs";
    EXPECT_EQ(FlashChipText(reply), "Flash:F20");

    EXPECT_EQ(ResetDevice(m_link), 1);
    m_link.CloseDevice();
    // The device's reset takes simulated time, so the run waits before trying to reconnect.
    m_clock.SleepFor(2000);
    ASSERT_TRUE(Reconnect());
    EXPECT_NE(device.Path(), firstPath) << "the device came back as a new interface";
    EXPECT_TRUE(device.InUpdateMode());

    // Block and page numbers meet in flash: block 0x400 × 4096 = 0x400000 = page 0x4000 × 256, and
    // block 0x100 × 4096 = 0x100000 = page 0x1000 × 256, which is where the flash is read back
    // below.
    EXPECT_EQ(WriteAddressRecord(m_link, 0x10, 0x100, 0x400), 0);
    EXPECT_EQ(EraseBlocks(m_link, 0x400, 4), 4);
    EXPECT_EQ(WritePages(m_link, map, 0x4000, 50), 50 * 256);
    EXPECT_EQ(EraseBlocks(m_link, 0x100, 4), 4);
    EXPECT_EQ(WritePages(m_link, sound, 0x1000, 64), 64 * 256);
    EXPECT_EQ(FinishUpdate(m_link), 0);
    EXPECT_FALSE(m_link.Connected());

    EXPECT_TRUE(device.Violations().empty()) << device.Violations().front();
    EXPECT_FALSE(device.InUpdateMode());
    EXPECT_EQ(device.LastAddressRecord(), (AddressRecord{0x10, 0x100, 0x400}.Encode()));
    EXPECT_EQ(device.ReadFlash(0x400000, 50 * 256),
              testing::Bytes(map.begin(), map.begin() + 50 * 256));
    EXPECT_EQ(device.ReadFlash(0x100000, sound.size()), sound);
    // The four erased blocks are 16384 bytes, of which 12800 were written, leaving 3584 bytes that
    // must read 0xFF.
    const std::vector<std::uint8_t> rest =
        device.ReadFlash(0x400000 + 50 * 256, 4 * 4096 - 50 * 256);
    EXPECT_TRUE(std::all_of(rest.begin(), rest.end(), [](auto b) { return b == 0xFF; }))
        << "erased and not written";
    EXPECT_EQ(m_marker.LiveHolds(), 0);
}

// Several devices at once, each on its own port: a link bound to a port takes the device there,
// also when it comes back from its reset as a new interface, and never the first one found.
TEST_F(LinkWithSimulator, ALinkBoundToAPlaceFindsItsDeviceThereAndAgainAfterItsReset) {
    // An unbound link takes the first device found, and closing clears its place.
    sim::SimulatedDevice& first = m_transport.AddDevice({.name = "a"});
    sim::SimulatedDevice& second = m_transport.AddDevice({.name = "b"});
    ASSERT_EQ(first.Path(), "sim:a/0");
    CHidLink other(m_transport, m_marker, m_clock);
    ASSERT_EQ(other.OpenDevice(), 1) << "unbound: the first found";
    EXPECT_EQ(other.OpenPath(), first.Path());
    EXPECT_EQ(other.OpenPlace(), "sim-port-1");
    other.CloseDevice();
    EXPECT_EQ(other.OpenPlace(), "");

    // Bound to a place, discovery and reconnection take only the device at that place: here the
    // second, before and after its reset.
    m_link.BindToPlace("sim-port-2");
    ASSERT_EQ(m_link.OpenDevice(), 1);
    EXPECT_EQ(m_link.OpenPath(), "sim:b/0");
    EXPECT_EQ(m_link.OpenPlace(), "sim-port-2");
    EXPECT_EQ(m_link.OpenSerial(), "SIM-000002");
    EXPECT_EQ(ResetDevice(m_link), 1);
    m_link.CloseDevice();
    m_clock.SleepFor(2000);
    ASSERT_TRUE(Reconnect());
    EXPECT_EQ(m_link.OpenPath(), "sim:b/1") << "the same device, back under a new path";
    EXPECT_EQ(second.Path(), "sim:b/1");
    EXPECT_EQ(m_link.OpenSerial(), "SIM-000002") << "the same unit";
    m_link.CloseDevice();

    second.Unplug();
    EXPECT_EQ(m_link.OpenDevice(), 0) << "nothing at its place, whatever else is attached";
    // An empty place unbinds the link, so the first device found is taken again.
    m_link.BindToPlace("");
    EXPECT_EQ(m_link.OpenDevice(), 1);
    EXPECT_EQ(m_link.OpenPath(), first.Path());
}

TEST_F(LinkWithSimulator, EraseWaitsForTheDeviceAndFailsOnlyPastTheScaledDeadline) {
    sim::DeviceConfig slow;
    slow.startInUpdateMode = true;
    // 256 blocks × 450 ms = 115200 ms of erasing, within EraseReadDeadlineMs(256), which allows at
    // least half a second a block.
    slow.eraseBlockMs = 450;  // a slow chip, under the half second a block
    AddDevice(slow);
    ASSERT_EQ(m_link.OpenDevice(), 1);
    const std::uint32_t start = m_clock.TickCount();
    EXPECT_EQ(EraseBlocks(m_link, 0, 256), 256);
    EXPECT_GE(m_clock.TickCount() - start, 256u * 450u);
}

TEST_F(LinkWithSimulator, AMuteDeviceEndsEveryCommandByItsDeadline) {
    sim::SimulatedDevice& device = AddDevice();
    ASSERT_EQ(m_link.OpenDevice(), 1);
    // A device that never answers: each command must end within its own deadline plus 100 ms of
    // slack.
    device.SetFaults(sim::Faults{.neverAnswer = true});

    std::uint32_t start = m_clock.TickCount();
    EXPECT_EQ(QueryDeviceInfo(m_link), 0);
    EXPECT_LE(m_clock.TickCount() - start, LINK_READ_DEADLINE_MS + 100);

    start = m_clock.TickCount();
    EXPECT_EQ(EraseBlocks(m_link, 0, 10), 0);
    EXPECT_LE(m_clock.TickCount() - start, EraseReadDeadlineMs(10) + 100);
    EXPECT_TRUE(m_link.Connected()) << "a failed exchange leaves the connection open";
}

TEST_F(LinkWithSimulator, UnpluggedInTheMiddleOfAWriteTheWriteFailsAndWhatWasSentStays) {
    sim::DeviceConfig config;
    config.startInUpdateMode = true;
    sim::SimulatedDevice& device = AddDevice(config);
    ASSERT_EQ(m_link.OpenDevice(), 1);
    // 1 + 4 × 10 = 41 reports: the command and ten pages. Those 2560 bytes stay in flash, while
    // the write as a whole returns 0.
    device.SetFaults(sim::Faults{.unplugAfterReports = 1 + 4 * 10});  // command and ten pages

    const testing::Bytes data = testing::PatternBytes(40 * 256, 3);
    EXPECT_EQ(WritePages(m_link, data, 0, 40), 0);
    EXPECT_FALSE(device.IsPresent());
    EXPECT_EQ(device.ReadFlash(0, 10 * 256), testing::Bytes(data.begin(), data.begin() + 10 * 256));
    EXPECT_EQ(m_link.OpenDevice(), 0);
}

TEST_F(LinkWithSimulator, ADeviceInUseElsewhereIsLeftAloneAndADeviceThatStaysAwayIsNotFound) {
    sim::SimulatedDevice& device = AddDevice();
    // A marker held elsewhere makes discovery return 0 without keeping any connection to the
    // device.
    m_marker.SetHeldElsewhere(true);
    EXPECT_EQ(m_link.OpenDevice(), 0);
    EXPECT_EQ(device.LiveConnections(), 0u);

    m_marker.SetHeldElsewhere(false);
    ASSERT_EQ(m_link.OpenDevice(), 1);
    // Reconnect's 150 tries run out when the device never returns after its reset.
    device.SetFaults(sim::Faults{.stayAwayAfterReset = true});
    EXPECT_EQ(ResetDevice(m_link), 1);
    m_link.CloseDevice();
    m_clock.SleepFor(2000);
    EXPECT_FALSE(Reconnect());
}

TEST_F(LinkWithSimulator, ADeviceThatMayNotBeOpenedIsNoDeviceButItsNodeIsNamed) {
    // Only a denied permission is named (an interface that fails otherwise is not), and only
    // by the discovery that met it.
    m_transport.AddUnopenableInterface(OpenError::Other);
    sim::SimulatedDevice& device = AddDevice();
    device.SetFaults(sim::Faults{.notPermitted = true});
    EXPECT_EQ(m_link.OpenDevice(), 0);
    EXPECT_EQ(m_link.DeniedPaths(), std::vector<std::string>{device.Path()});
    EXPECT_EQ(device.LiveConnections(), 0u);

    device.SetFaults({});
    // Each discovery replaces the denied list, so a successful open and a plain absence both leave
    // it empty.
    EXPECT_EQ(m_link.OpenDevice(), 1);
    EXPECT_EQ(m_link.DeniedPaths(), std::vector<std::string>{});

    device.Unplug();
    EXPECT_EQ(m_link.OpenDevice(), 0);
    EXPECT_EQ(m_link.DeniedPaths(), std::vector<std::string>{}) << "simply absent";
}

}  // namespace
}  // namespace tarv
