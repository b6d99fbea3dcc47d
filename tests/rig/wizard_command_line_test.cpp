// The wizards' command line: the code page of legacy release notes, and the usage error for a
// name the system cannot decode.
#include "rig/wizard_command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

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
    arguments.insert(arguments.begin(), "tarv-updater");
    std::vector<char*> argv;
    for (std::string& a : arguments) {
        argv.push_back(a.data());
    }
    try {
        command.parse(static_cast<int>(argv.size()), argv.data());
        parsed.ok = true;
    } catch (const CLI::ParseError& e) {
        parsed.error = e.what();
    }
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

}  // namespace
}  // namespace tarv
