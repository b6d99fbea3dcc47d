// The gang soak, scaled down so that the suite runs it: sixty devices through continuous gang
// mode on four places, one in five going wrong at a random point of its run. What must hold is
// the soak's (gang_soak.h); gang_soak_bench runs a thousand and adds the memory figures.
#include "station/gang_soak.h"

#include <gtest/gtest.h>

#include "support/temp_dir.h"

namespace tarv::testing {
namespace {

TEST(GangSoak, SixtyDevicesOnFourPlacesOneInFiveGoingWrong) {
    TempDir dir;
    const PackageWriter writer = TypicalPackage();
    writer.WriteTo(dir / "TarvUpdate.Bin");
    CUpdatePackage package;
    LoadOptions load;
    load.packagePath = dir / "TarvUpdate.Bin";
    ASSERT_TRUE(LoadPackage(package, load).ok());

    for (const std::uint32_t seed : {1u, 2u}) {
        SCOPED_TRACE(seed);
        SoakOptions options;
        options.devices = 60;
        options.ports = 4;
        options.seed = seed;
        // Well inside CTest's limit, and no seed after one that did not end.
        options.timeLimit = std::chrono::seconds(60);
        const SoakResult result = RunGangSoak(writer, package, options);

        EXPECT_EQ(result.problems, std::vector<std::string>{});
        ASSERT_TRUE(result.finished);
        EXPECT_EQ(result.devicesRun, 60);
        int faulty = 0;
        int failed = 0;
        for (const auto& [name, count] : result.faults) {
            faulty += count.devices;
            failed += count.failed;
        }
        EXPECT_EQ(faulty, 12);
        // The faults reach the runs: some come too late, or do no harm (garbled replies), but
        // most make the run fail, whatever its step.
        EXPECT_GE(3 * failed, faulty);
    }
}

}  // namespace
}  // namespace tarv::testing
