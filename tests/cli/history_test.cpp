// The run database as the console uses it: every run of `update` recorded (the default place,
// --db, --no-db, --station, --unit), a run cut off with kill -9 completed as interrupted by the
// next start, and `history` with its filters, its summary and its formats.
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "rundb/run_database.h"
#include "update_flow.h"

namespace tarv {
namespace {

using testing::CliProcess;
using testing::CliResult;
using testing::JsonLines;
using testing::PackageWriter;
using testing::PatternBytes;
using testing::RunCli;
using testing::TempDir;
using testing::TypicalPackage;
using testing::UpdateFlow;

const std::string CLI_NAME = "tarv-updater-cli";

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

std::vector<RunRow> Rows(const std::string& path, RunFilter filter = {}) {
    CRunDatabase::Opened opened = CRunDatabase::Open(path, CRunDatabase::Mode::Read);
    std::vector<RunRow> rows;
    std::string error;
    if (opened.database != nullptr) {
        EXPECT_TRUE(opened.database->Runs(filter, rows, error)) << error;
    }
    return rows;
}

// A series on one station and a run on another, into one file; then the history as a script
// reads it.
class History : public ::testing::Test {
  protected:
    void SetUp() override {
        const UpdateFlow flow(TypicalPackage());
        const UpdateFlow three(TypicalPackage(), 3);
        // Three devices, the second of which refuses the writes.
        CliResult series =
            three.Run({"--continuous", "--sim-instant", "--sim-devices", "3", "--sim-fault",
                       "2:refuse-writes", "--db", m_db, "--station", "bench-1"});
        ASSERT_EQ(series.status, 1) << series.err;
        CliResult single = flow.Run({"--sim-instant", "--db", m_db, "--station", "bench-2"});
        ASSERT_EQ(single.status, 0) << single.err;
        EXPECT_EQ(single.err, "");
    }

    CliResult Query(std::vector<std::string> extra) {
        std::vector<std::string> arguments = {"history", "--db", m_db};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        return RunCli(arguments);
    }

    TempDir m_dir;
    const std::string m_db = m_dir / "runs.sqlite";
};

TEST_F(History, ListsEveryRunNewestFirstInEachFormat) {
    const std::vector<RunRow> rows = Rows(m_db);
    ASSERT_GE(rows.size(), 4u);

    const CliResult text = Query({});
    ASSERT_EQ(text.status, 0) << text.err;
    const std::vector<std::string> lines = Lines(text.out);
    ASSERT_EQ(lines.size(), rows.size() + 1);
    EXPECT_EQ(lines[0].rfind("Start", 0), 0u) << lines[0];
    EXPECT_NE(lines[1].find("bench-2"), std::string::npos) << "newest first: " << lines[1];
    EXPECT_NE(text.out.find("Send address command faile,please connect usb cable to device !"),
              std::string::npos);

    const CliResult json = Query({"--json"});
    ASSERT_EQ(json.status, 0) << json.err;
    const auto objects = JsonLines(json.out);
    ASSERT_EQ(objects.size(), rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(objects[i]["runId"], rows[i].record.runId);
        EXPECT_EQ(objects[i]["result"], rows[i].outcome);
        EXPECT_EQ(objects[i]["unit"], rows[i].record.unit);
        EXPECT_EQ(objects[i]["unitSource"], "serial");
        EXPECT_TRUE(objects[i]["stepsMs"].contains("map"));
    }

    const CliResult csv = Query({"--csv"});
    ASSERT_EQ(csv.status, 0) << csv.err;
    const std::vector<std::string> records = Lines(csv.out);
    ASSERT_EQ(records.size(), rows.size() + 1);
    EXPECT_EQ(records[0].rfind("run_id,station,place,device,unit,unit_source,start,end,", 0), 0u);
    for (const std::string& record : records) {
        EXPECT_EQ(record.back(), '\r') << "CRLF line ends";
    }
    // The message holds a comma: quoted whole.
    EXPECT_NE(csv.out.find("\"Send address command faile,please connect usb cable to device !\""),
              std::string::npos);
}

TEST_F(History, FiltersAndTheSummary) {
    const auto count = [&](std::vector<std::string> filter) {
        const CliResult run = Query(filter);
        EXPECT_EQ(run.status, 0) << run.err;
        return JsonLines(run.out).size();
    };
    const std::vector<RunRow> rows = Rows(m_db);
    const std::string failedUnit = Rows(m_db, RunFilter{.outcome = "failure"}).at(0).record.unit;
    EXPECT_EQ(count({"--json", "--station", "bench-2"}), 1u);
    EXPECT_EQ(count({"--json", "--outcome", "failure"}),
              Rows(m_db, RunFilter{.outcome = "failure"}).size());
    EXPECT_EQ(count({"--json", "--unit", failedUnit}),
              Rows(m_db, RunFilter{.unit = failedUnit}).size());
    EXPECT_EQ(count({"--json", "--place", "sim-port-1"}), rows.size());
    EXPECT_EQ(count({"--json", "--limit", "2"}), 2u);
    EXPECT_EQ(count({"--json", "--until", "2000-01-01"}), 0u);
    EXPECT_EQ(count({"--json", "--since", LocalDay(rows.back().record.start)}), rows.size());

    const CliResult summary = Query({"--summary", "--json"});
    ASSERT_EQ(summary.status, 0) << summary.err;
    const auto days = JsonLines(summary.out);
    ASSERT_EQ(days.size(), 1u);
    EXPECT_EQ(days[0]["runs"], rows.size());
    EXPECT_EQ(days[0]["successes"], 3);
    EXPECT_EQ(days[0]["failures"], rows.size() - 3);
    EXPECT_EQ(days[0]["failureMessages"][0]["message"],
              "Send address command faile,please connect usb cable to device !");
    const CliResult summaryText = Query({"--summary"});
    char yield[32];
    std::snprintf(yield, sizeof yield, "yield %.1f %%", 300.0 / static_cast<double>(rows.size()));
    EXPECT_NE(summaryText.out.find(yield), std::string::npos) << summaryText.out;
}

TEST_F(History, UsageErrorsAndAMissingDatabase) {
    for (const std::vector<std::string>& wrong : {std::vector<std::string>{"--since", "2026-13-01"},
                                                  {"--until", "yesterday"},
                                                  {"--outcome", "passed"},
                                                  {"--limit", "0"},
                                                  {"--json", "--csv"}}) {
        const CliResult run = Query(wrong);
        EXPECT_EQ(run.status, 2) << wrong[0] << " " << run.err;
    }
    const CliResult missing = RunCli({"history", "--db", m_dir / "none.sqlite"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err,
              CLI_NAME + ": there is no run database at " + (m_dir / "none.sqlite") + "\n");
}

// Without --db the runs go to the user's data folder; --no-db keeps none; --unit names a unit
// only for one run of a device without a serial number, and is refused for a series.
TEST(UpdateRecords, TheDefaultPlaceNoDbAndTheUnitOption) {
    const UpdateFlow flow(TypicalPackage());
    const TempDir data;
    const std::string defaultDb = data / "tarv-updater/runs.sqlite";
    const CliResult none = RunCli(flow.Arguments({"--sim-instant", "--no-db"}), data.path());
    EXPECT_EQ(none.status, 0) << none.err;
    EXPECT_FALSE(std::filesystem::exists(defaultDb));

    const CliResult run = RunCli(flow.Arguments({"--sim-instant"}), data.path());
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Rows(defaultDb).size(), 1u);
    // history finds it in the same place.
    const CliResult listed = RunCli({"history", "--json"}, data.path());
    EXPECT_EQ(JsonLines(listed.out).size(), 1u) << listed.err;

    // A device without a serial number is the unit the operator names; with one, its own.
    const TempDir labels;
    for (const bool serial : {false, true}) {
        std::vector<std::string> extra = {"--sim-instant", "--db", labels / "runs.sqlite", "--unit",
                                          "LABEL-7"};
        if (!serial) {
            extra.insert(extra.end(), {"--sim-fault", "no-serial"});
        }
        EXPECT_EQ(flow.Run(extra).status, 0);
        const RunRecord unit = Rows(labels / "runs.sqlite").at(0).record;
        EXPECT_EQ(unit.unit, serial ? "SIM-000001" : "LABEL-7");
        EXPECT_EQ(unit.unitSource, serial ? UnitSource::Serial : UnitSource::Operator);
    }

    // An operator's id names one unit: a series has many.
    const CliResult usage =
        flow.Run({"--sim-instant", "--continuous", "--unit", "LABEL-7", "--db", data / "x"});
    EXPECT_EQ(usage.status, 2);
    EXPECT_NE(usage.err.find("--unit"), std::string::npos) << usage.err;
    EXPECT_EQ(flow.Run({"--sim-instant", "--db", ""}).status, 2);
    EXPECT_EQ(flow.Run({"--sim-instant", "--db", data / "x", "--no-db"}).status, 2);
}

// kill -9 in the middle of a run: its row says running until the next start of the updater on
// the same database completes it as interrupted, says so once, and goes on with its own run.
TEST(UpdateRecords, ARunCutOffWithKill9IsCompletedAsInterruptedAtTheNextStart) {
    PackageWriter slow = TypicalPackage();
    slow.Sound(PatternBytes(1 << 20, 5), 0x40100000, "S202");
    const UpdateFlow flow(slow);
    const TempDir dir;
    const std::string db = dir / "runs.sqlite";
    {
        CliProcess process(flow.Arguments({"--json", "--db", db}));
        ASSERT_TRUE(process.WaitForOutput("\"progress\""));
        // The row is there as the run goes.
        std::vector<RunRow> rows;
        for (int i = 0; i < 200 && rows.empty(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            rows = Rows(db, RunFilter{.outcome = "running"});
        }
        ASSERT_EQ(rows.size(), 1u);
        process.Signal(SIGKILL);
        EXPECT_EQ(process.Finish().status, -1);
    }
    const std::vector<RunRow> cut = Rows(db);
    ASSERT_EQ(cut.size(), 1u);
    EXPECT_EQ(cut[0].outcome, "running");

    const CliResult next = flow.Run({"--sim-instant", "--db", db});
    EXPECT_EQ(next.status, 0) << next.err;
    EXPECT_EQ(next.err, CLI_NAME +
                            ": 1 run was cut off when the program ended during it; the run "
                            "database records it as interrupted.\n");
    const std::vector<RunRow> rows = Rows(db);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].outcome, "success");
    EXPECT_EQ(rows[1].outcome, "interrupted");
    EXPECT_EQ(rows[1].record.runId, cut[0].record.runId);
    EXPECT_EQ(rows[1].record.message, MSG_INTERRUPTED);
}

}  // namespace
}  // namespace tarv
