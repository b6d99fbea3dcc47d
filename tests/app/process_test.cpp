// The real tarv-updater as a separate process on the offscreen platform, with the simulated
// operator of --sim-start going through the first two pages: how it ends when it is asked to by
// a signal, or when it cannot open its display.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "../cli/cli_process.h"
#include "base/version.h"
#include "support/package_writer.h"
#include "support/temp_dir.h"
#include "update/messages.h"

namespace tarv {
namespace {

using testing::CliProcess;
using testing::CliResult;
using testing::TempDir;

// A package whose sound takes a few seconds to write at a real device's pace, so that a run is
// still in its writes some seconds after the reset (the reset, its waits and the device's return
// take about 3 s; the writes some 5 s more).
testing::PackageWriter SlowPackage() {
    testing::PackageWriter writer = testing::TypicalPackage();
    writer.Sound(testing::PatternBytes(200 * 1024, 2), 0x40100000, "S202");
    return writer;
}

constexpr auto IN_THE_WRITES = std::chrono::milliseconds(4500);

std::vector<nlohmann::json> ReadLog(const std::string& path) {
    std::vector<nlohmann::json> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

// The lines of the program's stderr that are its own ("tarv-updater: ..."): what the simulated
// devices' end check found wrong (a report a correct host never sends, a link left open, the
// in-use marker left held), or anything else the program says.
std::vector<std::string> OwnLines(const std::string& err) {
    std::vector<std::string> own;
    std::size_t start = 0;
    while (start < err.size()) {
        const std::size_t end = err.find('\n', start);
        const std::string line = err.substr(start, end - start);
        if (line.rfind("tarv-updater:", 0) == 0) {
            own.push_back(line);
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return own;
}

#if defined(__SANITIZE_THREAD__)
// The list the test program runs with (tsan_suppressions.cpp: Qt's and GLib's own frames).
extern "C" const char* __tsan_default_suppressions();
#endif

class WizardProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        SlowPackage().WriteTo(m_package);
#if defined(__SANITIZE_THREAD__)
        // The program under ThreadSanitizer sees Qt's threads as this one does: the same list
        // and history (tsan_suppressions.cpp), or every event Qt hands between threads is
        // reported and the status becomes 66.
        const std::string list = m_dir / "tsan.supp";
        testing::WriteFile(list, std::string_view(__tsan_default_suppressions()));
        if (const char* options = std::getenv("TSAN_OPTIONS")) {
            m_tsanOptions = options;
        }
        setenv("TSAN_OPTIONS",
               ("suppressions=" + list + " history_size=7 " + m_tsanOptions.value_or("")).c_str(),
               1);
#endif
    }
    void TearDown() override {
#if defined(__SANITIZE_THREAD__)
        m_tsanOptions ? setenv("TSAN_OPTIONS", m_tsanOptions->c_str(), 1)
                      : unsetenv("TSAN_OPTIONS");
#endif
    }

    // The demo on the simulated device, plugged in from the start, with the run's log.
    std::vector<std::string> Arguments(bool throughTheFirstPages = true) const {
        std::vector<std::string> arguments = {"--simulate", "--sim-plug-in", "0", "--log", m_log};
        if (throughTheFirstPages) {
            arguments.push_back("--sim-start");
        }
        arguments.push_back(m_package);
        return arguments;
    }

    TempDir m_dir;
    std::optional<std::string> m_tsanOptions;  // the test's own, put back after each
    const std::string m_package = m_dir / "TarvUpdate.Bin";
    const std::string m_log = m_dir / "runs.log";
};

TEST_F(WizardProcess, ASignalDuringARunStopsItLogsItAndEndsWith128PlusTheSignal) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        std::remove(m_log.c_str());
        CliProcess wizard(Arguments(), false, TARV_WIZARD_PATH);
        ASSERT_TRUE(wizard.WaitForOutput("operator: Start\n"));
        std::this_thread::sleep_for(IN_THE_WRITES);
        wizard.Signal(signal);
        const CliResult result = wizard.Finish();

        EXPECT_EQ(result.status, 128 + signal);
        const std::vector<nlohmann::json> lines = ReadLog(m_log);
        ASSERT_EQ(lines.size(), 1u) << result.err;
        EXPECT_EQ(lines[0]["result"], "stopped");
        EXPECT_EQ(lines[0]["message"], std::string(MSG_STOPPED));
        EXPECT_GE(lines[0]["durationMs"].get<int>(), 4000) << "it was stopped in the writes";
        // The simulated device saw a correct host, and the link and the marker were released.
        EXPECT_EQ(OwnLines(result.err), std::vector<std::string>{}) << result.err;
    }
}

// The demo's series on the simulator's virtual clock: each device is updated and the operator's
// next one comes, since the page's poll moves that clock on (nothing else would, and the series
// would wait for ever after the first device).
TEST_F(WizardProcess, ADemoSeriesOnTheVirtualClockUpdatesEveryDevice) {
    std::vector<std::string> arguments = {"--simulate", "--sim-instant", "--sim-devices",
                                          "3",          "--sim-start",   "--log",
                                          m_log,        m_package};
    CliProcess wizard(arguments, false, TARV_WIZARD_PATH);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(150);
    while (ReadLog(m_log).size() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    wizard.Signal(SIGTERM);
    const CliResult result = wizard.Finish();
    const std::vector<nlohmann::json> lines = ReadLog(m_log);
    ASSERT_EQ(lines.size(), 3u) << result.out << result.err;
    for (const nlohmann::json& line : lines) {
        EXPECT_EQ(line["result"], "success") << line.dump();
    }
    EXPECT_EQ(OwnLines(result.err), std::vector<std::string>{}) << result.err;
}

TEST_F(WizardProcess, ASignalBeforeAnyRunEndsItWith128PlusTheSignalAndNoLine) {
    CliProcess wizard(Arguments(/*throughTheFirstPages=*/false), false, TARV_WIZARD_PATH);
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // on the welcome page by now
    wizard.Signal(SIGTERM);
    const CliResult result = wizard.Finish();
    EXPECT_EQ(result.status, 128 + SIGTERM);
    EXPECT_TRUE(ReadLog(m_log).empty());
    EXPECT_EQ(OwnLines(result.err), std::vector<std::string>{}) << result.err;
}

TEST_F(WizardProcess, SIGPIPENeverEndsIt) {
    CliProcess wizard(Arguments(), false, TARV_WIZARD_PATH);
    ASSERT_TRUE(wizard.WaitForOutput("operator: Start\n"));
    wizard.Signal(SIGPIPE);
    std::this_thread::sleep_for(IN_THE_WRITES);
    wizard.Signal(SIGTERM);  // still there to be asked
    const CliResult result = wizard.Finish();
    EXPECT_EQ(result.status, 128 + SIGTERM);
    const std::vector<nlohmann::json> lines = ReadLog(m_log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["result"], "stopped");
}

// A display that cannot be opened, as when an X server is resetting as the program starts: a
// message and status 1, not Qt's abort.
TEST_F(WizardProcess, ADisplayThatCannotBeOpenedEndsItWithStatusOneAndSaysWhy) {
    // The child takes the environment as it is when it starts; the test's own is put back.
    const auto saved = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
    };
    const auto restore = [](const char* name, const std::optional<std::string>& value) {
        value ? setenv(name, value->c_str(), 1) : unsetenv(name);
    };
    const std::optional<std::string> platform = saved("QT_QPA_PLATFORM");
    const std::optional<std::string> display = saved("DISPLAY");
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("DISPLAY", ":59999", 1);  // no server there
    CliProcess wizard(Arguments(), false, TARV_WIZARD_PATH);
    restore("QT_QPA_PLATFORM", platform);
    restore("DISPLAY", display);
    const CliResult result = wizard.Finish();
    EXPECT_EQ(result.status, 1) << "-1 is a death by a signal: " << result.err;
    ASSERT_EQ(OwnLines(result.err).size(), 1u) << result.err;
    EXPECT_NE(OwnLines(result.err)[0].find("cannot start the user interface"), std::string::npos);
}

// --- Started as the menu starts it
// ----------------------------------------------------------------

// The menu entry's Exec line, split at its spaces.
std::vector<std::string> MenuCommand() {
    std::ifstream entry(TARV_DESKTOP_ENTRY);
    for (std::string line; std::getline(entry, line);) {
        if (line.rfind("Exec=", 0) != 0) {
            continue;
        }
        std::vector<std::string> words;
        std::size_t start = 5;
        while (start <= line.size()) {
            const std::size_t end = std::min(line.find(' ', start), line.size());
            if (end > start) {
                words.push_back(line.substr(start, end - start));
            }
            start = end + 1;
        }
        return words;
    }
    return {};
}

// As the desktop starts an entry: the program found on PATH (here a copy in a folder of its own,
// with no package beside it, as in /usr/bin), the user's home as the working directory, and %f
// the file the entry was opened with, or nothing when it was started from the menu.
class MenuStart : public WizardProcess {
  protected:
    void SetUp() override {
        WizardProcess::SetUp();
        std::filesystem::create_directories(m_bin);
        std::filesystem::create_directories(m_home);
        std::filesystem::copy_file(TARV_WIZARD_PATH, m_bin + "/tarv-updater");
    }

    // The windows the program showed until it was told to end, and how it ended.
    struct Seen {
        bool shown = false;
        CliResult result;
    };
    Seen Start(const std::optional<std::string>& file, const std::string& window) {
        const std::vector<std::string> command = MenuCommand();
        EXPECT_FALSE(command.empty()) << "no Exec line in " << TARV_DESKTOP_ENTRY;
        std::vector<std::string> arguments;
        std::string program;
        for (const std::string& word : command) {
            if (program.empty()) {
                program = m_bin + "/" + word;  // as PATH finds it
            } else if (word == "%f") {
                if (file) {
                    arguments.push_back(*file);
                }
            } else {
                arguments.push_back(word);
            }
        }
        const std::filesystem::path before = std::filesystem::current_path();
        std::filesystem::current_path(m_home);
        setenv("TARV_TRACE_WINDOWS", "1", 1);
        setenv("XDG_CONFIG_HOME", (m_dir / "config").c_str(), 1);
        CliProcess wizard(arguments, false, program);
        unsetenv("TARV_TRACE_WINDOWS");
        unsetenv("XDG_CONFIG_HOME");
        std::filesystem::current_path(before);
        Seen seen;
        seen.shown = wizard.WaitForOutput("window: " + window);
        wizard.Signal(SIGTERM);
        seen.result = wizard.Finish();
        return seen;
    }

    const std::string m_bin = m_dir / "bin";
    const std::string m_home = m_dir / "home";
};

TEST_F(MenuStart, TheEntryPassesTheFileItWasOpenedWith) {
    const std::vector<std::string> command = MenuCommand();
    ASSERT_EQ(command, (std::vector<std::string>{"tarv-updater", "%f"}));
    const Seen seen = Start(m_package, "tarv::CWelcomeDlg");
    EXPECT_TRUE(seen.shown) << seen.result.out << seen.result.err;
    EXPECT_EQ(seen.result.status, 128 + SIGTERM);
}

TEST_F(MenuStart, WithoutAFileItTakesTheOneInTheWorkingDirectoryOrAsksForOne) {
    const Seen asked = Start(std::nullopt, "QFileDialog");
    EXPECT_TRUE(asked.shown) << asked.result.out << asked.result.err;
    EXPECT_EQ(asked.result.out.find("window: tarv::CWelcomeDlg"), std::string::npos);
    EXPECT_EQ(asked.result.status, 128 + SIGTERM) << "the signal ends the dialog too";

    SlowPackage().WriteTo(m_home + "/TarvUpdate.Bin");
    const Seen found = Start(std::nullopt, "tarv::CWelcomeDlg");
    EXPECT_TRUE(found.shown) << found.result.out << found.result.err;
    EXPECT_EQ(found.result.out.find("QFileDialog"), std::string::npos);
}

TEST(WizardVersion, SaysItWithoutADisplay) {
    const CliResult result = CliProcess({"--version"}, false, TARV_WIZARD_PATH).Finish();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, std::string("tarv-updater ") + PROGRAM_VERSION + "\n");
}

}  // namespace
}  // namespace tarv
