// The station's runs in the run database: a row per run with the unit, the place, the station
// and the steps' times, the same run id in the log's line, and every place of a gang recording
// at once.
#include <deque>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/version.h"
#include "rundb/run_recorder.h"
#include "station/gang_station.h"
#include "station/station.h"
#include "support/quiet_page.h"
#include "support/station_fixture.h"

namespace tarv {
namespace {

constexpr std::chrono::seconds WAIT{20};

// Answers the version question with No: the run is declined.
class DecliningPage final : public ProgressPage {
  public:
    void SetStatusText(std::string_view) override {}
    void PostProgress() override {}
    MessageAnswer ShowMessage(std::string_view, MessageButtons) override {
        return MessageAnswer::No;
    }
    void ArmRunEndTimer() override {}
    void PlaySuccessSound() override {}
};

// Stops the run at its first status: on the virtual clock a run could otherwise end before a stop
// from the test's thread reaches it.
class StoppingPage final : public ProgressPage {
  public:
    explicit StoppingPage(CStation& station) : m_station(station) {}
    void SetStatusText(std::string_view) override {
        // The station holds the run before it starts it.
        if (CUpdateRun* run = m_station.Run()) {
            run->RequestStop();
        }
    }
    void PostProgress() override {}
    MessageAnswer ShowMessage(std::string_view, MessageButtons) override {
        return MessageAnswer::Yes;
    }
    void ArmRunEndTimer() override {}
    void PlaySuccessSound() override {}

  private:
    CStation& m_station;
};

class RunRecords : public testing::StationFixture {
  protected:
    std::string LastLogLine() {
        std::ifstream in(m_dir / "runs.log");
        std::string line;
        for (std::string next; std::getline(in, next);) {
            line = next;
        }
        return line;
    }

    std::vector<RunRow> Rows() {
        CRunDatabase::Opened opened = CRunDatabase::Open(m_db, CRunDatabase::Mode::Read);
        EXPECT_NE(opened.database, nullptr) << opened.error;
        std::vector<RunRow> rows;
        std::string error;
        if (opened.database != nullptr) {
            EXPECT_TRUE(opened.database->Runs({}, rows, error)) << error;
        }
        return rows;
    }

    const std::string m_db = m_dir / "runs.sqlite";
};

// How each run ends is its row's outcome, with the failing step's message, the steps it reached
// timed and those it did not left unknown; the device's serial number is the unit, the operator's
// id only stands in for none.
TEST_F(RunRecords, EachOutcomesRowNamesTheUnitAndTimesTheStepsReached) {
    const struct {
        const char* name;
        std::vector<std::string> faults;
        std::string versions;
        bool decline;
        bool stop;
        RunOutcome outcome;
        std::size_t stepsReached;  // of query, reset, checks, map, sound, records, finish
    } cases[] = {
        {"success", {}, "", false, false, RunOutcome::Success, RECORD_STEP_COUNT},
        {"a device that refuses the writes",
         {"refuse-writes"},
         "",
         false,
         false,
         RunOutcome::Failure,
         3},  // the address record, among the checks
        {"declined", {}, "P101,S202,M303", true, false, RunOutcome::Declined, 1},
        {"stopped at its first status", {}, "", false, true, RunOutcome::Stopped, 0},
    };
    CRunRecorder recorder(m_db, "bench-7");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimOptions options;
        options.faults = c.faults;
        options.versions = c.versions;
        const std::unique_ptr<DeviceRig> rig = Rig(options);
        std::string error;
        const std::unique_ptr<CRunLog> log = CRunLog::Open(m_dir / "runs.log", error);
        ASSERT_NE(log, nullptr) << error;
        CStation station(*rig, m_package, log.get());
        station.SetRecorder(&recorder, "bench-7");
        station.SetUnit("LABEL-1");  // the device's serial number comes first
        testing::QuietPage yes;
        DecliningPage no;
        StoppingPage stopping(station);
        ProgressPage& page = c.stop      ? static_cast<ProgressPage&>(stopping)
                             : c.decline ? static_cast<ProgressPage&>(no)
                                         : static_cast<ProgressPage&>(yes);
        ASSERT_TRUE(station.Discover());
        station.StartRun(page, false).Join();
        EXPECT_EQ(station.LogRun(), "");
        const RunRecord record = station.EndRun();
        ASSERT_EQ(record.outcome, c.outcome);
        ASSERT_TRUE(recorder.Flush(WAIT));

        const std::vector<RunRow> rows = Rows();
        ASSERT_FALSE(rows.empty());
        const RunRow& row = rows.front();
        EXPECT_EQ(row.record.runId, record.runId);
        EXPECT_EQ(row.outcome, OutcomeName(c.outcome));
        EXPECT_EQ(row.record.message, record.message);
        if (c.outcome == RunOutcome::Failure) {
            EXPECT_FALSE(row.record.message.empty());
        }
        EXPECT_EQ(row.record.station, "bench-7");
        EXPECT_EQ(row.record.place, "sim-port-1");
        EXPECT_EQ(row.record.devicePath, record.devicePath);
        EXPECT_EQ(row.record.unit.rfind("SIM-", 0), 0u) << row.record.unit;
        EXPECT_EQ(row.record.unitSource, UnitSource::Serial);
        EXPECT_EQ(row.record.programVersion, PROGRAM_VERSION);
        std::int64_t sum = 0;
        for (std::size_t step = 0; step < RECORD_STEP_COUNT; ++step) {
            SCOPED_TRACE(RECORD_STEP_NAMES[step]);
            if (step < c.stepsReached) {
                EXPECT_GE(row.record.stepMs[step], 0);
                sum += row.record.stepMs[step];
            } else if (c.outcome != RunOutcome::Stopped) {
                EXPECT_EQ(row.record.stepMs[step], -1);
            }
        }
        EXPECT_LE(sum, static_cast<std::int64_t>(row.record.durationMs) + 1);

        // The log's line is the same run.
        const nlohmann::json line = nlohmann::json::parse(LastLogLine());
        EXPECT_EQ(line["runId"], record.runId);
        EXPECT_EQ(line["station"], "bench-7");
        EXPECT_EQ(line["place"], "sim-port-1");
        EXPECT_EQ(line["unit"], row.record.unit);
        station.Link().CloseDevice();
    }
    EXPECT_EQ(recorder.Unwritten(), 0u);
    EXPECT_TRUE(recorder.TakeNotices().empty());
}

// Eight places at once, each run its own row as it starts and as it ends, all in, each with its
// place, its unit and a run id of its own; the counters are the database's.
TEST_F(RunRecords, EveryPlaceOfAGangRecordsAtOnce) {
    constexpr int PORTS = 8;
    SimOptions options;
    options.ports = PORTS;
    options.faults = {"3:refuse-writes"};
    const std::unique_ptr<DeviceRig> rig = Rig(options);
    CRunRecorder recorder(m_db, "line-2");
    std::deque<testing::QuietPage> pages;
    std::string error;
    {
        CGangStation gang(
            *rig, m_package, nullptr, false,
            [&](std::size_t, const std::string&) -> ProgressPage& { return pages.emplace_back(); });
        gang.SetRecorder(&recorder, "line-2");
        ASSERT_TRUE(gang.Open(error)) << error;
        gang.Start();
        for (int rounds = 0; !gang.Finished(); ++rounds) {
            ASSERT_LT(rounds, 200000) << "the gang never finished";
            gang.Collect();
            rig->PollClock().SleepFor(POLL_INTERVAL_MS);
            gang.Poll();
        }
        gang.Close();
        EXPECT_EQ(gang.Updated(), PORTS - 1);
    }
    ASSERT_TRUE(recorder.Flush(WAIT));
    const std::vector<RunRow> rows = Rows();
    ASSERT_EQ(rows.size(), static_cast<std::size_t>(PORTS));
    std::set<std::string> ids;
    std::set<std::string> places;
    std::set<std::string> units;
    for (const RunRow& row : rows) {
        ids.insert(row.record.runId);
        places.insert(row.record.place);
        units.insert(row.record.unit);
        EXPECT_EQ(row.record.station, "line-2");
        EXPECT_EQ(row.outcome, row.record.place == "sim-port-3" ? "failure" : "success")
            << row.record.place;
    }
    EXPECT_EQ(ids.size(), rows.size());
    EXPECT_EQ(places.size(), rows.size());
    EXPECT_EQ(units.size(), rows.size());
    ASSERT_TRUE(recorder.Today().has_value());
    EXPECT_EQ(recorder.Today()->successes, PORTS - 1);
    EXPECT_EQ(recorder.Today()->failures, 1);
}

}  // namespace
}  // namespace tarv
