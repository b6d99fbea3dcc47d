// The simulated devices of a series: a device the operator has put away is saved, checked and
// freed at once, so that a long series costs the memory of what is still to come.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sim/sim_bench.h"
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

}  // namespace
}  // namespace tarv
