// Where the udev rule is found, for a program installed under a prefix and for one run from the
// source tree it was built in.
#include <fstream>

#include <gtest/gtest.h>

#include "platform/device_access.h"
#include "support/temp_dir.h"

namespace tarv {
namespace {

void Touch(const std::filesystem::path& file) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << "\n";
}

TEST(UdevRulePlaces, ThePackagesRuleBesideTheProgramsPrefix) {
    const testing::TempDir prefix;
    Touch(prefix.path() / "lib/udev/rules.d" / UDEV_RULE_NAME);
    const UdevRulePlaces places = FindUdevRulePlaces((prefix.path() / "bin/tarv-updater").string());
    EXPECT_EQ(places.installed, (prefix.path() / "lib/udev/rules.d" / UDEV_RULE_NAME).string());
    EXPECT_EQ(places.sourceTree, "");
}

TEST(UdevRulePlaces, TheSourceTreesRuleFromABuildFolderInIt) {
    const testing::TempDir tree;
    Touch(tree.path() / "CMakeLists.txt");
    Touch(tree.path() / "res" / UDEV_RULE_NAME);
    const std::filesystem::path program = tree.path() / "build/default/src/cli/tarv-updater-cli";
    EXPECT_EQ(FindUdevRulePlaces(program.string()).sourceTree,
              (tree.path() / "res" / UDEV_RULE_NAME).string());

    // A res/ folder without the tree around it is not a source tree.
    std::filesystem::remove(tree.path() / "CMakeLists.txt");
    EXPECT_EQ(FindUdevRulePlaces(program.string()).sourceTree, "");
}

}  // namespace
}  // namespace tarv
