// The simulated devices of a series: a device the operator has put away is saved, checked and
// freed at once, so that a long series costs the memory of what is still to come.
#include "sim/sim_bench.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host.h"
#include "support/temp_dir.h"

namespace tarv {
namespace {

std::vector<std::uint8_t> Head(const std::string& path, std::size_t n) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(n);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(n));
    return in ? bytes : std::vector<std::uint8_t>{};
}

TEST(SimBench, ARetiredDeviceIsSavedCheckedAndGone) {
    testing::TempDir dir;
    VirtualClock clock;
    SimBench bench(clock, false);
    SimOptions options;
    options.devices = 2;
    options.flashOut = dir / "flash";
    ASSERT_EQ(bench.Setup(options), "");
    bench.Device(0).PresetFlash(0, std::vector<std::uint8_t>{1, 2, 3});
    // A connection the host never closed is what a correct host does not leave behind.
    const std::string path = bench.Device(0).Path();
    std::unique_ptr<HidConnection> leftOpen = bench.Transport().Open(path);
    ASSERT_NE(leftOpen, nullptr);

    bench.Retire(0);
    EXPECT_EQ(Head(dir / "flash.1", 3), (std::vector<std::uint8_t>{1, 2, 3})) << "saved at once";
    EXPECT_EQ(bench.Transport().Enumerate()->size(), 0u) << "gone; the second not plugged in";
    EXPECT_EQ(bench.Transport().Open(path), nullptr);
    std::array<std::uint8_t, HID_REPORT_SIZE> report{};
    EXPECT_LT(leftOpen->Write(report), 0) << "what was still open fails as after an unplug";
    leftOpen.reset();

    ASSERT_TRUE(bench.Device(1).PlugIn());
    EXPECT_EQ(bench.Transport().Enumerate()->size(), 1u);
    bench.Retire(0);  // once is enough
    EXPECT_EQ(bench.Finish(),
              std::vector<std::string>{"simulated device 1: the link was left open"});
    EXPECT_TRUE(std::filesystem::exists(dir / "flash.2"));
}

// Every device of a series is a unit of its own: the serial number it enumerates with differs
// from every other device's, also from those the operator has put away, and stays the same
// through its reset into update mode and on another port.
TEST(SimBench, EachDeviceOfASeriesHasASerialNumberOfItsOwnThroughItsReset) {
    VirtualClock clock;
    SimBench bench(clock, false);
    SimOptions options;
    options.ports = 2;
    options.devices = 5;
    ASSERT_EQ(bench.Setup(options), "");
    const auto serialAt = [&](const std::string& path) {
        const auto entries = bench.Transport().Enumerate();
        for (const HidInterfaceEntry& entry : entries.value()) {
            if (entry.path == path) {
                return entry.serial;
            }
        }
        return std::string("(not listed)");
    };
    const std::vector<std::string> expected = {"SIM-000001", "SIM-000002", "SIM-000003",
                                               "SIM-000004", "SIM-000005"};
    std::vector<std::string> serials;
    for (std::size_t k = 0; k < bench.DeviceCount(); ++k) {
        // The operator puts each device of the series away before the next one takes its port.
        if (k >= 2) {
            bench.Retire(k - 2);
            ASSERT_TRUE(bench.Device(k).PlugInAt("sim-port-" + std::to_string(k % 2 + 1)));
        }
        serials.push_back(serialAt(bench.Device(k).Path()));
    }
    EXPECT_EQ(serials, expected);

    sim::SimulatedDevice& device = bench.Device(4);
    const std::string before = device.Path();
    sim::host::Host host(bench.Transport().Open(before));
    ASSERT_TRUE(host.IsOpen());
    ASSERT_EQ(host.Command(CMD_RESET, CONFIRM_WORD_1, CONFIRM_WORD_2),
              static_cast<int>(HID_REPORT_SIZE));
    host.Close();
    clock.SleepFor(1);
    ASSERT_TRUE(device.InUpdateMode());
    ASSERT_NE(device.Path(), before) << "back as a new interface";
    EXPECT_EQ(serialAt(device.Path()), "SIM-000005") << "the same unit";
    device.Unplug();
    ASSERT_TRUE(device.PlugInAt("sim-port-2"));
    EXPECT_EQ(serialAt(device.Path()), "SIM-000005") << "on another port";
}

// A device given a serial number keeps it; one without takes the transport's next, which counts
// the devices removed too, so a number never comes back.
TEST(SimTransportSerials, AGivenSerialNumberStandsAndNoneRepeats) {
    VirtualClock clock;
    sim::SimTransport transport(clock);
    transport.AddDevice({.name = "a"});
    const sim::SimulatedDevice& second = transport.AddDevice({.name = "b", .serial = "TV-0042"});
    transport.RemoveDevice(transport.AddDevice({.name = "c"}));
    const sim::SimulatedDevice& fourth = transport.AddDevice({.name = "d"});
    EXPECT_EQ(second.Config().serial, "TV-0042");
    EXPECT_EQ(fourth.Config().serial, "SIM-000004");
    std::vector<std::string> listed;
    const auto entries = transport.Enumerate();
    for (const HidInterfaceEntry& entry : entries.value()) {
        listed.push_back(entry.serial);
    }
    EXPECT_EQ(listed, (std::vector<std::string>{"SIM-000001", "TV-0042", "SIM-000004"}));
}

}  // namespace
}  // namespace tarv
