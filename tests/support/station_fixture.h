// A fixture for tests that drive the station on the simulated rig: the typical package written
// to a fresh directory and loaded, and a rig made to order.
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "package/package.h"
#include "rig/sim_rig.h"
#include "support/package_writer.h"
#include "support/temp_dir.h"

namespace tarv::testing {

class StationFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        m_writer.WriteTo(m_dir / "TarvUpdate.Bin");
        LoadOptions load;
        load.packagePath = m_dir / "TarvUpdate.Bin";
        ASSERT_TRUE(LoadPackage(m_package, load).ok());
    }

    // A simulated rig as `options` say, on the virtual clock so that no test waits for the
    // device's pace. Null, and the test failed, when the options are refused.
    std::unique_ptr<DeviceRig> Rig(SimOptions options) {
        options.instant = true;
        std::string error;
        std::unique_ptr<DeviceRig> rig = MakeSimRig(options, error);
        EXPECT_NE(rig, nullptr) << error;
        return rig;
    }

    TempDir m_dir;
    PackageWriter m_writer = TypicalPackage();  // what m_package was written from
    CUpdatePackage m_package;
};

}  // namespace tarv::testing
