// `update` on the simulated device, end to end: the real binary against the simulator on a
// virtual clock, its flash compared with what a correct run leaves, its exact messages, its exit
// status and its event stream.
#include <algorithm>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/version.h"
#include "package/messages.h"
#include "platform/device_access.h"
#include "support/report_plan.h"
#include "update_flow.h"

namespace tarv {
namespace {

using testing::Bytes;
using testing::CLI_NAME;
using testing::CliResult;
using testing::Events;
using testing::JsonLines;
using testing::PackageWriter;
using testing::PatternBytes;
using testing::ReportPlan;
using testing::RunCli;
using testing::TypicalPackage;
using testing::UpdateFlow;

// Every simulated run in this file carries this option, joined to the case's own arguments through
// With().
const std::vector<std::string> INSTANT = {"--sim-instant"};

// Takes the first list by value and appends the second, keeping order and any repeats, so calls
// nest: With(With({"update", p}, {"--yes"}), INSTANT) gives update, p, --yes, --sim-instant.
std::vector<std::string> With(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The form of one line on the program's standard error: its name, a colon and a space, the text
// and a newline. Tests build the whole expected stderr by joining these, so an extra or missing
// line fails the comparison.
std::string MessageLine(const std::string& text) {
    return std::string(CLI_NAME) + ": " + text + "\n";
}

// The texts of the run, as the updater shows them.
const std::string STATUS_SUCCESS = "Updata success !";
// Every failed run reports this same status in its result event; what went wrong is carried
// separately, in the result's message field and on stderr.
const std::string STATUS_FAILURE = "Updata faile,please connect usb cable to device !";
const std::string MSG_NO_DEVICE = "No device, please connect usb cable to device !";
const std::string MSG_RECONNECT = "Connect to device faile,please connect usb cable to device !";
const std::string MSG_ADDRESS_RECORD =
    "Send address command faile,please connect usb cable to device !";
// Asked when the device reports the package's own versions; on stderr it is followed by " [y/n] "
// and the answer taken.
const std::string MSG_LATEST_VERSION = "It's the latest version, Do you continue to updata ?";

// --- Packages -----------------------------------------------------------------------------------

PackageWriter Package(std::size_t program, std::size_t sound, std::size_t map) {
    // The program section is always written; sound and map are added only for a nonzero length, so
    // Package(3000, 0, 0) is a program-only package and Package(3000, 0, 2100) has no sound
    // section.
    PackageWriter writer;
    writer.Program(PatternBytes(program, 11), 0x40010000, "P101").MapScrambleLength(64);
    if (sound > 0) {
        writer.Sound(PatternBytes(sound, 12), 0x40100000, "S202");
    }
    if (map > 0) {
        writer.Map(PatternBytes(map, 13), 0x40400000, "M303");
    }
    return writer;
}

// Each case is a full update of the simulated device. It passes only with exit 0, an empty stderr,
// the success status line, a progress sequence that never drops and ends at 100, and a flash equal
// to a correct run's.
TEST(UpdateSimulated, WritesExactlyWhatTheUpdaterWritesForEveryShapeOfPackage) {
    // The map area holds the map and its 256-byte table, so map lengths 256 short of a page,
    // kilobyte or block boundary put the area on it.
    const struct {
        const char* name;
        PackageWriter writer;
    } cases[] = {
        {"program only", Package(3000, 0, 0)},
        {"program and sound", Package(3000, 5000, 0)},
        {"program and map", Package(3000, 0, 2100)},
        {"all three", TypicalPackage()},
        {"one page of sound, map area one page", Package(1024, 256, 1)},
        {"sound and map area a kilobyte", Package(1024, 1024, 768)},
        {"sound and map area a block", Package(4096, 4096, 3840)},
        {"a byte short of a block", Package(4095, 4095, 3839)},
        {"a byte past a block", Package(4097, 4097, 3841)},
        {"program of 1536 bytes before the sound", Package(1536, 8192, 4096)},
        {"past 16 KiB boundaries", Package(20000, 65536 + 300, 40000)},
    };
    // Traced with the comment above: map 768 plus the 256-byte table is 1024, a kilobyte; 3840
    // plus 256 is 4096, a block; 3839 and 3841 put the area one byte short of that block and one
    // byte past it.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case builds its own UpdateFlow from its writer and asks that same flow for
        // Mismatch() at the end.
        const UpdateFlow flow(c.writer);
        const CliResult run = flow.Run(INSTANT);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(run.err, "");
        // Searching with the trailing newline requires the whole line to be this status, not just
        // a line that starts with it.
        EXPECT_NE(run.out.find("Status: " + STATUS_SUCCESS + "\n"), std::string::npos) << run.out;
        // Without a terminal each percentage is a line of its own: never one lower, 100 last.
        std::vector<int> percents;
        std::istringstream lines(run.out);
        for (std::string line; std::getline(lines, line);) {
            // rfind at position 0 matches only at the start, so this is a prefix test; substr(10)
            // skips the 10 characters of "Progress: ", and stoi stops at the first non-digit after
            // the number.
            if (line.rfind("Progress: ", 0) == 0) {
                percents.push_back(std::stoi(line.substr(10)));
            }
        }
        ASSERT_FALSE(percents.empty()) << run.out;
        // is_sorted lets equal neighbours through, so a repeated percentage passes here and only a
        // drop fails.
        EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end())) << run.out;
        EXPECT_EQ(percents.back(), 100) << run.out;
        // An empty string means the flash after the run matched what a correct run leaves; any
        // other text is printed when the check fails.
        EXPECT_EQ(flow.Mismatch(), "");
    }
}

// --- Faults -------------------------------------------------------------------------------------

std::string UnplugAfter(std::uint32_t reports) {
    // The simulator's unplug fault takes a count of reports; the cases below pass counts from
    // ReportPlan to place the unplug at a chosen stage.
    return "unplug-after=" + std::to_string(reports);
}

TEST(UpdateSimulated, EachFaultEndsTheRunWithItsExactMessage) {
    const PackageWriter writer = TypicalPackage();
    // Built from the header this package carries, so the report indices follow this package's
    // sizes. The small offsets in the cases (+1, +5, +40) put an unplug inside a stage instead of
    // at its first report, and finish - 1 puts it one report before the finish command.
    const ReportPlan plan(writer.Header());
    // The reconnection tries 150 times 100 ms apart after a 2 s wait: the last try comes 16.9 s
    // (and the closing's 10 ms) after the reset.
    const struct {
        std::string name;
        std::vector<std::string> faults;
        std::string message;  // every failed run says why
    } cases[] = {
        {"unplugged at the query", {UnplugAfter(plan.query)}, MSG_RECONNECT},
        {"unplugged at the address record",
         {UnplugAfter(plan.addressRecord + 1)},
         MSG_ADDRESS_RECORD},
        {"unplugged at the map erase",
         {UnplugAfter(plan.mapErase)},
         "Erase data faile ,please connect usb cable to device !"},
        {"unplugged in the map write",
         {UnplugAfter(plan.mapWrite + 5)},
         "Write data faile, please connect usb cable to device !"},
        {"unplugged at the sound erase",
         {UnplugAfter(plan.soundErase)},
         "Erase updata file faile ,please connect usb cable to device !"},
        {"unplugged in the sound write",
         {UnplugAfter(plan.soundWrite + 40)},
         "Write updata file faile ,please connect usb cable to device !"},
        {"unplugged at the check record erase",
         {UnplugAfter(plan.checkErase)},
         "Erase check code faile,please connect usb cable to device"},
        {"unplugged in the check record write",
         {UnplugAfter(plan.checkWrite + 1)},
         "Write check code faile,please connect usb cable to device"},
        {"unplugged at the header record erase",
         {UnplugAfter(plan.headerErase)},
         "Erase file faile,please connect usb cable to device"},
        {"unplugged in the header record write",
         {UnplugAfter(plan.headerWrite + 2)},
         "Write file faile,please connect usb cable to device"},
        {"unplugged before the finish command",
         {UnplugAfter(plan.finish - 1)},
         "Send over command faile !"},
        {"never back after the reset", {"stay-away"}, MSG_RECONNECT},
        {"back just after the last reconnection try", {"away=17000"}, MSG_RECONNECT},
        {"never answers",
         {"never-answer"},
         "Erase data faile ,please connect usb cable to device !"},
        {"answers later than the erase's deadline",
         {"late=5000"},
         "Erase data faile ,please connect usb cable to device !"},
        {"replies without payload",
         {"short=1"},
         "Erase data faile ,please connect usb cable to device !"},
        {"refuses every write", {"refuse-writes"}, MSG_ADDRESS_RECORD},
    };
    // By the comment above, 2000 ms plus 149 gaps of 100 ms puts the last try at 16900 ms, so
    // away=17000 comes back 100 ms too late and fails here, while away=16900 in the next test is
    // caught by that try.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const UpdateFlow flow(writer);
        // Every case runs with --json so the result event can be read from stdout; each fault is
        // appended as its own --sim-fault pair, so a case may list several.
        std::vector<std::string> extra = With(INSTANT, {"--json"});
        for (const std::string& fault : c.faults) {
            extra = With(extra, {"--sim-fault", fault});
        }
        const CliResult run = flow.Run(extra);
        EXPECT_EQ(run.status, 1);
        // Stderr holds exactly one line, the case's reason; the general failure status is checked
        // in the JSON result instead.
        EXPECT_EQ(run.err, MessageLine(c.message));
        const auto results = Events(JsonLines(run.out), "result");
        // A failed run still ends with exactly one result event, and that event carries both the
        // failure status and the same reason as stderr.
        ASSERT_EQ(results.size(), 1u) << run.out;
        EXPECT_EQ(results[0]["outcome"], "failure");
        EXPECT_EQ(results[0]["status"], STATUS_FAILURE);
        EXPECT_EQ(results[0]["message"], c.message);
    }
}

// Faults the run is expected to survive: each must exit 0 with nothing on stderr and leave the
// same flash a correct run does.
TEST(UpdateSimulated, FaultsTheRunRidesOutLeaveACorrectFlash) {
    const struct {
        const char* name;
        const char* fault;
    } cases[] = {
        {"back at the last reconnection try", "away=16900"},
        {"answers late, within the deadlines", "late=150"},
        {"garbled replies: only the read-back's length counts", "garbage"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const UpdateFlow flow(TypicalPackage());
        const CliResult run = flow.Run(With(INSTANT, {"--sim-fault", c.fault}));
        EXPECT_EQ(run.status, 0) << run.out << run.err;
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(flow.Mismatch(), "");
    }
}

// Checked once in text mode, where nothing may reach stdout and the flash must stay as it was, and
// once with --json, where the same hint must come as a single hint event.
TEST(UpdateSimulated, ADeviceInUseElsewhereIsNoDeviceWithTheInUseHintAndStaysUntouched) {
    const std::string hint =
        "The device is at sim:tarv1/0, but another updater has it open. Let that one finish or "
        "close it, then try again.";
    {
        const UpdateFlow flow(TypicalPackage());
        const CliResult run = flow.Run(With(INSTANT, {"--sim-fault", "in-use"}));
        EXPECT_EQ(run.status, 1);
        // Two stderr lines in this order: the updater's no-device message, then the hint naming
        // the device and why it could not be used.
        EXPECT_EQ(run.err, MessageLine(MSG_NO_DEVICE) + MessageLine(hint));
        EXPECT_EQ(run.out, "") << "no run starts";
        // Equal snapshots before and after the run mean nothing was written to the device.
        EXPECT_EQ(flow.After(), flow.Before());
    }
    {
        const UpdateFlow flow(TypicalPackage());
        const CliResult run = flow.Run(With(INSTANT, {"--json", "--sim-fault", "in-use"}));
        EXPECT_EQ(run.status, 1);
        const auto hints = Events(JsonLines(run.out), "hint");
        ASSERT_EQ(hints.size(), 1u) << run.out;
        EXPECT_EQ(hints[0]["text"], hint);
    }
}

TEST(UpdateSimulated, ADeviceThatMayNotBeOpenedGetsThePermissionHint) {
    const UpdateFlow flow(TypicalPackage());
    const CliResult run = flow.Run(With(INSTANT, {"--json", "--sim-fault", "not-permitted"}));
    EXPECT_EQ(run.status, 1);
    // This test and the program both run from the build folder, so the rule they find is the
    // same: the installed one if there is one, else the source tree's, named by its whole path.
    const std::string hint = "The device is at sim:tarv1/0, but this user may not open it. " +
                             platform::DeviceAccessRemedy();
    // Fails if the remedy names its rule as a relative res/ path rather than by the whole path the
    // comment above describes.
    EXPECT_EQ(hint.find(" res/"), std::string::npos) << hint;
    // The same hint text appears on stderr after the no-device message and as the single hint
    // event in the JSON stream.
    EXPECT_EQ(run.err, MessageLine(MSG_NO_DEVICE) + MessageLine(hint));
    const auto hints = Events(JsonLines(run.out), "hint");
    ASSERT_EQ(hints.size(), 1u);
    EXPECT_EQ(hints[0]["text"], hint);
    EXPECT_EQ(flow.After(), flow.Before());
}

// --- The version question -----------------------------------------------------------------------

TEST(UpdateSimulated, TheVersionQuestionIsAnsweredByTheOptionsOrDeclined) {
    // The package carries P101, S202 and M303. Character 0 of the program's version is the
    // reply's tag and takes no part in the comparison.
    const struct {
        const char* name;
        const char* versions;
        std::vector<std::string> answer;
        const char* expectedAnswer;  // nullptr: no question
        int status;
        // True: the run must succeed and the flash must match a correct run's. False: the run must
        // end declined, with ok false and the flash unchanged.
        bool rewritten;
    } cases[] = {
        {"same versions, --yes", "P101,S202,M303", {"--yes"}, "yes", 0, true},
        {"same versions, --no", "P101,S202,M303", {"--no"}, "no", 1, false},
        {"same versions, nobody to ask", "P101,S202,M303", {}, "no", 1, false},
        {"same apart from the tag position, --no", "X101,S202,M303", {"--no"}, "no", 1, false},
        {"another sound, --no", "P101,S203,M303", {"--no"}, nullptr, 0, true},
    };
    // Traced through the cases: with P101,S202,M303 the versions match, and the answer comes from
    // --yes or --no, or is no when neither is given. X101 differs only at the tag position, so it
    // still counts as the same and the question is asked. S203 differs, so no question is asked
    // and the update runs even though --no was given.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const UpdateFlow flow(TypicalPackage());
        // Options in order: --sim-instant, --json, the device's versions, then the case's answer
        // option if there is one.
        const CliResult run =
            flow.Run(With(With(INSTANT, {"--json", "--sim-versions", c.versions}), c.answer));
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        const auto lines = JsonLines(run.out);
        const auto questions = Events(lines, "question");
        const auto results = Events(lines, "result");
        ASSERT_EQ(results.size(), 1u) << run.out;
        if (c.expectedAnswer == nullptr) {
            // With no question, the run writes nothing to stderr at all.
            EXPECT_TRUE(questions.empty()) << run.out;
            EXPECT_EQ(run.err, "");
        } else {
            ASSERT_EQ(questions.size(), 1u) << run.out;
            EXPECT_EQ(questions[0]["text"], MSG_LATEST_VERSION);
            EXPECT_EQ(questions[0]["answer"], c.expectedAnswer);
            // The question is echoed on stderr on one line with the answer taken, including the no
            // chosen when nobody was there to ask.
            EXPECT_EQ(run.err, std::string(CLI_NAME) + ": " + MSG_LATEST_VERSION + " [y/n] " +
                                   c.expectedAnswer + "\n");
        }
        if (c.rewritten) {
            EXPECT_EQ(results[0]["outcome"], "success");
            EXPECT_EQ(flow.Mismatch(), "");
        } else {
            // Declining exits 1 with ok false, as a failure does, but its outcome is declined.
            EXPECT_EQ(results[0]["outcome"], "declined");
            EXPECT_EQ(results[0]["ok"], false);
            EXPECT_EQ(flow.After(), flow.Before()) << "nothing is rewritten";
        }
    }
}

// --- The event stream ---------------------------------------------------------------------------

TEST(UpdateSimulated, JsonEventStreamOfASuccessfulRun) {
    const UpdateFlow flow(Package(4096, 40000, 20000));
    const CliResult run = flow.Run(With(INSTANT, {"--json"}));
    ASSERT_EQ(run.status, 0) << run.err;
    const auto lines = JsonLines(run.out);
    ASSERT_FALSE(lines.empty());
    const auto statuses = Events(lines, "status");
    const auto progress = Events(lines, "progress");
    // Status texts in order of arrival; has() tests whether a given text occurs anywhere among
    // them.
    const auto texts = [&] {
        std::vector<std::string> all;
        for (const auto& s : statuses) {
            all.push_back(s["text"]);
        }
        return all;
    }();
    const auto has = [&](const std::string& text) {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    };

    // Every check is evaluated as the table is built and all of them are reported in the closing
    // loop, so one failing check does not hide the others; each failure prints its name and the
    // whole stream.
    const struct {
        const char* check;
        bool holds;
    } checks[] = {
        {"every event is a known one",
         std::all_of(
             lines.begin(), lines.end(),
             [](const nlohmann::json& j) {
                 // A successful run may carry only these three kinds, so a question, hint or
                 // message event here fails the check; lines without an event field fail through
                 // contains().
                 static const std::vector<std::string> KNOWN = {"status", "progress", "result"};
                 return j.contains("event") &&
                        std::count(KNOWN.begin(), KNOWN.end(), j["event"]) == 1;
             })},
        {"every status has a text",
         std::all_of(statuses.begin(), statuses.end(),
                     [](const nlohmann::json& j) { return j["text"].is_string(); })},
        {"the first event is the wait for the reset",
         lines.front() ==
             nlohmann::json{{"event", "status"}, {"text", "To updata ,please wait..."}}},
        {"the erase is announced", has("Erase old data ,please wait ...")},
        {"the estimate is shown",
         std::any_of(texts.begin(), texts.end(),
                     [](const std::string& t) { return t.rfind("Update:", 0) == 0; })},
        {"a status is only sent when it changes",
         std::adjacent_find(texts.begin(), texts.end()) == texts.end()},
        // How many depends on how often the main thread gets to them; at least the last one is.
        {"the percentage is sent", !progress.empty()},
        {"every percentage lies in 0..100",
         std::all_of(progress.begin(), progress.end(),
                     [](const nlohmann::json& j) {
                         // Requiring an integer rejects fractional or string percentages before
                         // the range is checked.
                         return j["percent"].is_number_integer() && j["percent"] >= 0 &&
                                j["percent"] <= 100;
                     })},
        {"a percentage is only sent when it changes",
         std::adjacent_find(progress.begin(), progress.end()) == progress.end()},
        {"the percentage never goes back, and ends at 100",
         !progress.empty() && progress.back()["percent"] == 100 &&
             std::is_sorted(progress.begin(), progress.end(),
                            [](const nlohmann::json& a, const nlohmann::json& b) {
                                // A strict less-than lets equal neighbours through; repeats are
                                // ruled out by the check before this one.
                                return a["percent"] < b["percent"];
                            })},
        {"the last status is the success", !texts.empty() && texts.back() == STATUS_SUCCESS},
        {"one result, last",
         Events(lines, "result").size() == 1 && lines.back()["event"] == "result"},
        {"the result", lines.back() == nlohmann::json{{"event", "result"},
                                                      {"ok", true},
                                                      {"outcome", "success"},
                                                      {"status", STATUS_SUCCESS},
                                                      {"message", nullptr},
                                                      {"device", "sim:tarv1/0"}}},
    };
    // The final check requires the last line to equal the whole result object, with a null message
    // on success and the simulated device's name.
    for (const auto& c : checks) {
        EXPECT_TRUE(c.holds) << c.check << "\n" << run.out;
    }
}

// With stay-away the device never comes back after the reset: the reason appears once as a message
// event and again in the closing result, which is the stream's last line.
TEST(UpdateSimulated, JsonEventStreamOfAFailedRun) {
    const UpdateFlow flow(TypicalPackage());
    const CliResult run = flow.Run(With(INSTANT, {"--json", "--sim-fault", "stay-away"}));
    EXPECT_EQ(run.status, 1);
    const auto lines = JsonLines(run.out);
    const auto messages = Events(lines, "message");
    ASSERT_EQ(messages.size(), 1u) << run.out;
    EXPECT_EQ(messages[0]["text"], MSG_RECONNECT);
    ASSERT_FALSE(lines.empty());
    // The failed result differs from the successful one in ok, outcome and status, and in a
    // message that repeats the reason instead of null.
    EXPECT_EQ(lines.back(), (nlohmann::json{{"event", "result"},
                                            {"ok", false},
                                            {"outcome", "failure"},
                                            {"status", STATUS_FAILURE},
                                            {"message", MSG_RECONNECT},
                                            {"device", "sim:tarv1/0"}}));
}

// --- The program around the run -----------------------------------------------------------------

TEST(UpdateProgram, TakesThePackageBesideItselfAndSignsWithItsOwnName) {
    // The program runs under a copied name in a folder of its own, so where it looks for the
    // package and how it signs its messages both come from that copy.
    testing::TempDir dir;
    const std::filesystem::path program = dir.path() / "line-station.tool";
    std::filesystem::copy_file(TARV_CLI_PATH, program);
    const std::vector<std::string> arguments = {"update", "--simulate", "--sim-instant",
                                                "--sim-fault", "in-use"};

    // No package is named on the command line, so the copy looks for TarvUpdate.Bin beside itself
    // and, with the folder still empty, fails to load it. The messages are signed line-station,
    // the copy's name without its .tool ending.
    const CliResult missing = testing::CliProcess(arguments, false, program).Finish();
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              "line-station: Open updata file faile !\nline-station: The package file " +
                  (dir / "TarvUpdate.Bin") + " cannot be opened: there is no such file.\n");

    // With the package beside it, the run gets past loading and stops at the in-use device, whose
    // no-device line comes first on stderr.
    TypicalPackage().WriteTo(dir.path() / "TarvUpdate.Bin");
    const CliResult found = testing::CliProcess(arguments, false, program).Finish();
    EXPECT_EQ(found.status, 1);
    // Only the first stderr line is compared; the hint that follows it is not.
    EXPECT_EQ(found.err.substr(0, found.err.find('\n') + 1),
              "line-station: " + MSG_NO_DEVICE + "\n")
        << "the package loaded";
}

// Each kind of path that cannot be opened is tried three ways: update in text mode, update with
// --json, and inspect.
TEST(UpdateProgram, APackageThatCannotBeOpenedIsNamedWithTheReason) {
    testing::TempDir dir;
    std::filesystem::create_directory(dir.path() / "folder.Bin");
    const struct {
        const char* name;
        std::string path;
        const char* reason;
    } cases[] = {
        {"missing", dir / "nothing.Bin", "there is no such file"},
        {"a folder", dir / "folder.Bin", "it is a folder, not a file"},
        {"a device", "/dev/zero", "it is not a regular file (a pipe, device or socket)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string hint =
            "The package file " + c.path + " cannot be opened: " + c.reason + ".";
        // Text mode: the open-failure message, then the hint naming the path and the reason.
        const CliResult run = RunCli({"update", "--simulate", "--sim-instant", c.path});
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.err, MessageLine(std::string(MSG_OPEN_PACKAGE_FAILED)) + MessageLine(hint));
        const CliResult json = RunCli({"update", "--json", "--simulate", "--sim-instant", c.path});
        const auto hints = Events(JsonLines(json.out), "hint");
        ASSERT_EQ(hints.size(), 1u) << json.out;
        EXPECT_EQ(hints[0]["text"], hint);
        const CliResult inspect = RunCli({"inspect", c.path});
        EXPECT_EQ(inspect.status, 1);
        // Unlike update's, inspect's stderr lines carry no program-name prefix.
        EXPECT_EQ(inspect.err, std::string(MSG_OPEN_PACKAGE_FAILED) + "\n" + hint + "\n");
    }
}

TEST(UpdateProgram, ARefusedPackageEndsWithItsMessageBeforeAnyDevice) {
    testing::TempDir dir;
    const std::string path = dir / "TarvUpdate.Bin";
    // 0x7FFFF is 524287, the first payload byte named in the expected message; the rest of the
    // typical package is left as it is.
    TypicalPackage().EditHeader([](PackageHeader& h) { h.Map.Offset = 0x7FFFF; }).WriteTo(path);
    const CliResult run = RunCli({"update", "--simulate", "--sim-instant", path});
    EXPECT_EQ(run.status, 1);
    // The second line says what is wrong with the file: where its header puts the map.
    EXPECT_EQ(run.err, MessageLine("Read file information faile !") +
                           MessageLine("The package file is 11392 bytes long, but its header puts "
                                       "the map section at payload bytes 524287 to 526387, so it "
                                       "needs at least 527411 bytes: the file is cut short or its "
                                       "header is damaged."));
    // Nothing reaches stdout: the package is refused before any device is used or any status is
    // shown.
    EXPECT_EQ(run.out, "");
}

TEST(UpdateProgram, SaysItsVersionAndNamesWhatItDoesNotKnow) {
    const CliResult version = RunCli({"--version"});
    EXPECT_EQ(version.status, 0);
    // --version answers on stdout with the program's name and PROGRAM_VERSION on one line, and
    // exits 0.
    EXPECT_EQ(version.out, std::string("tarv-updater-cli ") + PROGRAM_VERSION + "\n");

    const struct {
        std::vector<std::string> arguments;
        const char* named;
    } cases[] = {
        {{"updat", "x.Bin"}, "updat"},
        {{"inspekt"}, "inspekt"},
        {{"update", "--frobnicate"}, "--frobnicate"},
        {{"--frobnicate"}, "--frobnicate"},
        // The wizard's option: its value is not taken for the package, nor the package's path
        // called unexpected.
        {{"update", "--sim-plug-in", "5", "x.Bin"},
         "Unknown option: --sim-plug-in (tarv-updater-cli update --help lists the options)"},
        {{"update", "--log", "l.log", "--sim-plug-in=5", "x.Bin"}, "Unknown option: --sim-plug-in"},
        {{"inspect", "--yes", "x.Bin"}, "Unknown option: --yes"},
        // One simulated device is one.
        {{"update", "--simulate", "--sim-fault", "2:garbage", "x.Bin"},
         "--sim-fault 2:garbage: there is only 1 simulated device"},
    };
    // Each unknown command or option must exit 2 and be named in stderr. It must not be reported
    // as a missing subcommand or as an unexpected argument instead.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.named);
        const CliResult run = RunCli(c.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.named), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("A subcommand is required"), std::string::npos) << run.err;
        EXPECT_EQ(run.err.find("not expected"), std::string::npos) << run.err;
    }
}

// Each case's arguments come after update and the package and before --sim-instant; the first case
// adds none, so --sim-instant without --simulate is the error.
TEST(UpdateProgram, UsageErrorsExitWithTwo) {
    testing::TempDir dir;
    const std::string package = dir / "TarvUpdate.Bin";
    TypicalPackage().WriteTo(package);
    const struct {
        const char* name;
        std::vector<std::string> arguments;
    } cases[] = {
        {"simulator option without --simulate", {}},
        {"--yes and --no", {"--simulate", "--yes", "--no"}},
        {"unknown fault", {"--simulate", "--sim-fault", "melt"}},
        {"fault without its value", {"--simulate", "--sim-fault", "late"}},
        {"fault value out of range", {"--simulate", "--sim-fault", "short=0"}},
        {"in-use for one device", {"--simulate", "--sim-fault", "1:in-use"}},
        {"fault for a device that is not there", {"--simulate", "--sim-fault", "2:garbage"}},
        {"two versions", {"--simulate", "--sim-versions", "P101,S202"}},
        {"a version of three characters", {"--simulate", "--sim-versions", "P10,S202,M303"}},
        {"devices without continuous mode", {"--simulate", "--sim-devices", "2"}},
        {"no devices", {"--simulate", "--continuous", "--sim-devices", "0"}},
        {"a flash image that is not there", {"--simulate", "--sim-flash-in", dir / "nothing-here"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CliResult run = RunCli(With(With({"update", package}, c.arguments), INSTANT));
        EXPECT_EQ(run.status, 2) << run.out << run.err;
        // No Status: line on stdout means the update never started.
        EXPECT_EQ(run.out.find("Status:"), std::string::npos) << "no run";
    }
}

}  // namespace
}  // namespace tarv
