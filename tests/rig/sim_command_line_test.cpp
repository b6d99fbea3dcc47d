// The simulator's options as both front ends read them: what each command line leaves in the
// options, and which command lines are refused.
#include "rig/sim_command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parse_arguments.h"

namespace tarv {
namespace {

// Keeps everything one parse leaves behind: whether CLI11 took the line, its message if not, and
// every variable the options were bound to, so that a test can read them after the command is
// gone.
struct Parsed {
    bool ok = false;
    std::string error;
    bool simulate = false;
    SimOptions sim;
    std::string package;
};

// Builds a fresh command for each call, with a positional PACKAGE beside the simulator's options,
// so that no value from one case reaches the next. ok follows only from the error text being
// empty.
Parsed Parse(std::vector<std::string> arguments) {
    Parsed parsed;
    CLI::App command{"test", "tarv-updater"};
    command.add_option("PACKAGE", parsed.package, "The package");
    AddSimulatorOptions(command, parsed.simulate, parsed.sim);
    parsed.error = testing::ParseArguments(command, std::move(arguments));
    parsed.ok = parsed.error.empty();
    return parsed;
}

// Two --sim-fault options and then a bare name. If a fault option took more than one value,
// "pkg.bin" would end up in faults and package would stay empty.
TEST(SimulatorOptions, FaultsTakeOneValueEachSoThePackageMayFollow) {
    const Parsed p = Parse(
        {"--simulate", "--sim-fault", "2:stay-away", "--sim-fault", "unplug-after=300", "pkg.bin"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(p.simulate);
    EXPECT_EQ(p.sim.faults, (std::vector<std::string>{"2:stay-away", "unplug-after=300"}));
    EXPECT_EQ(p.package, "pkg.bin");
}

TEST(SimulatorOptions, EveryOptionReachesItsField) {
    // The package comes first here, so the positional is also taken when the options follow it.
    const Parsed p = Parse({"pkg.bin", "--simulate", "--sim-instant", "--sim-flash-in", "in.img",
                            "--sim-flash-out", "out.img", "--sim-versions", "P210,S118,M305",
                            "--sim-devices", "3"});
    ASSERT_TRUE(p.ok) << p.error;
    EXPECT_TRUE(p.sim.instant);
    EXPECT_EQ(p.sim.flashIn, "in.img");
    EXPECT_EQ(p.sim.flashOut, "out.img");
    EXPECT_EQ(p.sim.versions, "P210,S118,M305");
    EXPECT_EQ(p.sim.devices, 3);
    EXPECT_EQ(p.package, "pkg.bin");
}

TEST(SimulatorOptions, RefusesWhatTheSimulatorCannotDo) {
    // Each line is refused for one reason only, so that a pass can't come from some other option
    // being wrong.
    const std::vector<std::vector<std::string>> refused = {
        {"--sim-instant"},                                // without --simulate
        {"--sim-fault", "garbage"},                       // without --simulate
        {"--simulate", "--sim-fault", "melt"},            // no such fault
        {"--simulate", "--sim-fault", "unplug-after=0"},  // out of range
        {"--simulate", "--sim-versions", "P210,S118"},    // two versions
        {"--simulate", "--sim-devices", "0"},             // no device
        {"--simulate", "--sim-devices", "1001"},          // beyond the operator's patience
    };
    // Only the refusal is checked, not its wording. The printed arguments show which line was
    // wrongly taken.
    for (const auto& arguments : refused) {
        const Parsed p = Parse(arguments);
        EXPECT_FALSE(p.ok) << ::testing::PrintToString(arguments);
    }
}

}  // namespace
}  // namespace tarv
