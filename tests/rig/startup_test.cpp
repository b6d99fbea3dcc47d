// The start-up both wizards share: when the demo's device comes, and which package is opened.
#include "rig/startup.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "package/messages.h"
#include "package/package.h"
#include "station/station.h"

namespace tarv {
namespace {

// The demo's device is plugged in at once, a while after the start through the toolkit's timer
// (the rig attaching it first), or never by the demo (a gang's are there from the start; the
// real device is the user's).
TEST(Startup, TheDemosDeviceComesAtOnceLaterOrNever) {
    const struct {
        const char* name;
        bool simulate;
        bool gang;
        int plugInMs;
        bool thereAtTheStart;
        bool toldAtOnce;
        std::optional<int> timerMs;
    } cases[] = {
        {"plugged in from the start", true, false, 0, true, true, std::nullopt},
        {"plugged in later", true, false, 3000, false, false, 3000},
        {"a gang's row", true, true, 3000, true, false, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WizardOptions options;
        options.simulate = c.simulate;
        options.gang = c.gang;
        options.plugInMs = c.plugInMs;
        options.sim.instant = true;
        std::string error;
        const std::unique_ptr<DeviceRig> rig = MakeWizardRig(options, error);
        ASSERT_NE(rig, nullptr) << error;
        CUpdatePackage package;
        CStation station(*rig, package, nullptr);
        const bool there = station.Discover();
        EXPECT_EQ(there, c.thereAtTheStart);
        if (there) {
            station.Link().CloseDevice();
        }

        int told = 0;
        std::optional<int> timerMs;
        std::function<void()> timerTask;
        ScheduleDemoPlugIn(
            options, *rig,
            [&](int ms, std::function<void()> task) {
                timerMs = ms;
                timerTask = std::move(task);
            },
            [&] { ++told; });
        EXPECT_EQ(told, c.toldAtOnce ? 1 : 0);
        EXPECT_EQ(timerMs, c.timerMs);
        if (!timerTask) {
            continue;
        }
        timerTask();
        EXPECT_EQ(told, 1);
        EXPECT_TRUE(station.Discover()) << "the rig has plugged it in";
        station.Link().CloseDevice();
    }
}

TEST(Startup, TheRealDeviceIsNeverPluggedInByTheDemo) {
    WizardOptions options;  // no --simulate
    int told = 0;
    bool timer = false;
    std::string error;
    const std::unique_ptr<DeviceRig> rig = MakeWizardRig(options, error);
    ASSERT_NE(rig, nullptr) << error;
    ScheduleDemoPlugIn(
        options, *rig, [&](int, std::function<void()>) { timer = true; }, [&] { ++told; });
    EXPECT_EQ(told, 0);
    EXPECT_FALSE(timer);
}

// A package given on the command line is opened as it is; without one (and none beside the test
// or in its folder), the dialog's choice, or after its Cancel the box's text with where it looked.
TEST(Startup, ThePackageIsTheOneGivenElseTheOneChosen) {
    const struct {
        const char* name;
        std::string given;
        std::optional<std::string> chosen;
        bool asked;
        std::string path;
    } cases[] = {
        {"given", "/tmp/Given.Bin", "/tmp/Chosen.Bin", false, "/tmp/Given.Bin"},
        {"chosen", "", "/tmp/Chosen.Bin", true, "/tmp/Chosen.Bin"},
        {"cancelled", "", std::nullopt, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bool asked = false;
        std::string refusal = "stale";
        const std::string path = ChoosePackage(
            c.given,
            [&] {
                asked = true;
                return c.chosen;
            },
            refusal);
        EXPECT_EQ(asked, c.asked);
        EXPECT_EQ(path, c.path);
        if (!path.empty()) {
            EXPECT_EQ(refusal, "");
            continue;
        }
        EXPECT_EQ(refusal.substr(0, MSG_OPEN_PACKAGE_FAILED.size() + 1),
                  std::string(MSG_OPEN_PACKAGE_FAILED) + "\n")
            << refusal;
    }
}

}  // namespace
}  // namespace tarv
