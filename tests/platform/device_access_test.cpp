// The words that tell a user how to get at a device the system refuses them.
#include "platform/device_access.h"

#include <gtest/gtest.h>

namespace tarv {
namespace {

TEST(UdevRuleRemedy, NamesTheRuleWhereItIs) {
    const std::string apply = UDEV_APPLY_COMMAND;
    struct Case {
        const char* name;
        UdevRulePlaces places;
        std::string expected;
    };
    const Case cases[] = {
        {"the package's rule, also when run from a source tree",
         {"/usr/lib/udev/rules.d/70-tarv-updater.rules", "/src/tarv/res/70-tarv-updater.rules"},
         "The udev rule /usr/lib/udev/rules.d/70-tarv-updater.rules gives it to the user logged "
         "in at this machine's seat: log in there, or apply the rule to the device plugged in: " +
             apply},
        {"only the source tree's: installed from where it is",
         {"", "/src/tarv/res/70-tarv-updater.rules"},
         "To allow it, install the udev rule: sudo install -m 0644 "
         "/src/tarv/res/70-tarv-updater.rules /etc/udev/rules.d/ && " +
             apply},
        {"neither: the package that brings it",
         {"", ""},
         "To allow it, install the package tarv-updater, which brings the udev rule "
         "70-tarv-updater.rules, or run the updater as root."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(UdevRuleRemedy(c.places), c.expected) << c.name;
    }
    // Never a path relative to wherever the user happens to be.
    for (const Case& c : cases) {
        EXPECT_EQ(UdevRuleRemedy(c.places).find(" res/"), std::string::npos) << c.name;
    }
}

}  // namespace
}  // namespace tarv
