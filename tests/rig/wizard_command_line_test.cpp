// The wizards' command line: the code page of legacy release notes, and the usage error for a
// name the system cannot decode.
#include "rig/wizard_command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parse_arguments.h"

namespace tarv {
namespace {

struct Parsed {
    bool ok = false;
    std::string error;
    WizardOptions options;
};

Parsed Parse(std::vector<std::string> arguments) {
    Parsed parsed;
    CLI::App command{"test", "tarv-updater"};
    AddWizardOptions(command, parsed.options);
    parsed.error = testing::ParseArguments(command, std::move(arguments));
    parsed.ok = parsed.error.empty();
    return parsed;
}

TEST(WizardOptions, TheNotesCodePageIsTheSystemsUnlessOneIsNamed) {
    const Parsed none = Parse({"pkg.bin"});
    ASSERT_TRUE(none.ok) << none.error;
    EXPECT_EQ(none.options.notesCodePage, "");

    const Parsed named = Parse({"--notes-encoding", "ISO-8859-2", "pkg.bin"});
    ASSERT_TRUE(named.ok) << named.error;
    EXPECT_EQ(named.options.notesCodePage, "ISO-8859-2");
    EXPECT_EQ(named.options.packagePath, "pkg.bin");
}

TEST(WizardOptions, AnUnknownCodePageIsAUsageErrorThatNamesIt) {
    const Parsed p = Parse({"--notes-encoding", "KLINGON", "pkg.bin"});
    EXPECT_FALSE(p.ok);
    EXPECT_NE(p.error.find("--notes-encoding"), std::string::npos) << p.error;
    EXPECT_NE(p.error.find("unknown code page KLINGON"), std::string::npos) << p.error;
}

TEST(WizardOptions, UsageErrorsNameTheOptionOnceAndTheHelpHasNoEmptyExcludes) {
    const Parsed log = Parse({"--log", "", "pkg.bin"});
    EXPECT_FALSE(log.ok);
    EXPECT_EQ(log.error, "--log: needs a file name");

    // The demo's operator has no pages to go through in gang mode.
    const Parsed gang = Parse({"--simulate", "--gang", "--sim-start"});
    EXPECT_FALSE(gang.ok);
    EXPECT_NE(gang.error.find("--sim-start"), std::string::npos) << gang.error;
    EXPECT_TRUE(Parse({"--simulate", "--sim-start"}).ok);
    EXPECT_TRUE(Parse({"--simulate", "--gang"}).ok);
    // A unit's label is asked on the start page, which a gang does not have.
    const Parsed unit = Parse({"--gang", "--ask-unit"});
    EXPECT_FALSE(unit.ok);
    EXPECT_NE(unit.error.find("--ask-unit"), std::string::npos) << unit.error;
    EXPECT_TRUE(Parse({"--ask-unit", "--station", "bench-3", "--db", "runs.sqlite"}).ok);
    EXPECT_FALSE(Parse({"--db", "runs.sqlite", "--no-db"}).ok);

    CLI::App command{"test", "tarv-updater"};
    WizardOptions options;
    AddWizardOptions(command, options);
    const std::string help = command.help();
    // An "Excludes:" that could only name the hidden option, which the help leaves out, would
    // stand there empty; --db and --no-db exclude each other, and say so.
    for (std::size_t at = help.find("Excludes:"); at != std::string::npos;
         at = help.find("Excludes:", at + 1)) {
        EXPECT_EQ(help.compare(at, 12, "Excludes: --"), 0) << help.substr(at, 40);
    }
    EXPECT_NE(help.find("Excludes: --no-db"), std::string::npos) << help;
    EXPECT_EQ(help.find("--sim-start"), std::string::npos) << help;
}

}  // namespace
}  // namespace tarv
