// Paths in the console's output. A folder whose name is not UTF-8 (a Linux disk written by an
// older system in Latin-1) still gives lines of JSON, its bytes shown as U+FFFD; they ended the
// program.
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include <gtest/gtest.h>

#include "cli_process.h"
#include "support/package_writer.h"
#include "support/temp_dir.h"

namespace tarv {
namespace {

using testing::CliResult;
using testing::RunCli;

TEST(ConsolePaths, AFolderNameThatIsNotUtf8GivesValidJson) {
    testing::TempDir dir;
    const std::string folder = dir.path().string() +
                               "/Gr\xF6\xDF"
                               "e";
    std::filesystem::create_directory(folder);
    const std::string shown = dir.path().string() +
                              "/Gr\uFFFD\uFFFD"
                              "e";

    const struct {
        const char* name;
        std::string package;
        int status;
        const char* field;
        std::string expected;
    } cases[] = {
        {"a package that is not there", folder + "/none.Bin", 1, "hint",
         "The package file " + shown + "/none.Bin cannot be opened: there is no such file."},
        {"a package that loads, checked against its sha256 file", folder + "/TarvUpdate.Bin", 0,
         "sha256CheckedAgainst", shown + "/TarvUpdate.Bin.sha256"},
    };
    testing::TypicalPackage().WriteTo(folder + "/TarvUpdate.Bin");
    const CliResult digest = RunCli({"inspect", "--json", folder + "/TarvUpdate.Bin"});
    ASSERT_EQ(digest.status, 0) << digest.err;
    const std::string sha256 = nlohmann::json::parse(digest.out)["sha256"];
    testing::WriteFile(folder + "/TarvUpdate.Bin.sha256", sha256 + "  TarvUpdate.Bin\n");

    for (const auto& c : cases) {
        const CliResult run = RunCli({"inspect", "--json", c.package});
        EXPECT_EQ(run.status, c.status) << c.name << ": " << run.err;
        const nlohmann::json line = nlohmann::json::parse(run.out, nullptr, false);
        ASSERT_FALSE(line.is_discarded()) << c.name << ": " << run.out << run.err;
        EXPECT_EQ(line[c.field], c.expected) << c.name;
    }
}

}  // namespace
}  // namespace tarv
