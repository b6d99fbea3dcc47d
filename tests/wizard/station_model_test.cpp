// The station window's model without a window: a fake view records what it is told to draw and
// answers the stop question, and the test is the user-interface thread, carrying the workers'
// posts to the model as a window's event loop would.
#include "wizard/station_model.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "rundb/run_recorder.h"
#include "station/gang_row_page.h"
#include "station/run_log.h"
#include "support/station_fixture.h"
#include "support/temp_dir.h"
#include "update/messages.h"
#include "wizard/run_records.h"
#include "wizard/station_texts.h"
#include "wizard/trace.h"

namespace tarv {
namespace {

class FakeStationView final : public StationView {
  public:
    struct Cell {
        std::size_t row;
        StationColumn column;
        std::string text;
    };

    // On the workers.
    void PostRedraw() override { ++redrawsPosted; }
    void PostRunEnded() override { ++runEndsPosted; }
    void PostSuccessSound() override { ++sounds; }

    void AddRow(std::size_t row, const std::string& place) override {
        EXPECT_EQ(row, places.size()) << "rows are added at the end";
        places.push_back(place);
    }
    void ShowCell(std::size_t row, StationColumn column, const std::string& text) override {
        cells.push_back({row, column, text});
    }
    void ShowPercent(std::size_t row, std::int32_t percent) override {
        percents.emplace_back(row, percent);
    }
    void ShowCounters(const std::string& text) override { counters = text; }
    void ShowHints(const std::vector<std::string>& shown) override { hints = shown; }
    bool AskStopQuestion() override {
        ++questions;
        return answer ? answer() : false;
    }
    void StopPolling() override { ++pollingStopped; }
    void AllowSessionEnd() override { ++sessionEndAllowed; }

    // The texts a row's column was given, in order.
    std::vector<std::string> TextsOf(std::size_t row, StationColumn column) const {
        std::vector<std::string> texts;
        for (const Cell& cell : cells) {
            if (cell.row == row && cell.column == column) {
                texts.push_back(cell.text);
            }
        }
        return texts;
    }
    std::string Shown(std::size_t row, StationColumn column) const {
        const std::vector<std::string> texts = TextsOf(row, column);
        return texts.empty() ? std::string() : texts.back();
    }
    std::int32_t Percent(std::size_t row) const {
        std::int32_t shown = 0;
        for (const auto& [at, percent] : percents) {
            if (at == row) {
                shown = percent;
            }
        }
        return shown;
    }

    std::atomic<int> redrawsPosted{0};
    std::atomic<int> runEndsPosted{0};
    std::atomic<int> sounds{0};
    std::vector<std::string> places;
    std::vector<Cell> cells;
    std::vector<std::pair<std::size_t, std::int32_t>> percents;
    std::string counters;
    std::vector<std::string> hints;
    int questions = 0;
    std::function<bool()> answer;  // the operator's answer to the stop question; none: No
    int pollingStopped = 0;
    int sessionEndAllowed = 0;
};

class StationModelTest : public testing::StationFixture {
  protected:
    void SetUp() override {
        StationFixture::SetUp();
        TraceTo([this](std::string_view line) { m_trace.emplace_back(line); });
    }
    void TearDown() override { TraceTo({}); }

    // Takes the marker and makes the first look, as the window's start does.
    static void Begin(StationModel& model) {
        std::string error;
        ASSERT_TRUE(model.Open(error)) << error;
        model.Begin();
    }

    // The window's event loop (the workers' posts, then the poll timer) until `runs` runs have
    // ended (or more: a device whose run failed stays, and is tried again), and one poll more for
    // the rows to settle. `redraws` false: the posted redraws are never handled (a busy window).
    bool DriveToTheEnd(StationModel& model, int runs, bool redraws = true) {
        return DriveUntil(
            model, [&] { return Ended(model) >= runs; }, redraws);
    }

    // The same, until `done` holds: a failed device is tried again at once on the virtual clock,
    // so its failures may end before another place's success does.
    bool DriveUntil(StationModel& model, const std::function<bool()>& done, bool redraws = true) {
        for (int round = 0; round < 100000 && !done(); ++round) {
            if (redraws && m_view->redrawsPosted.exchange(0) > 0) {
                model.OnRedraw();
            }
            if (m_view->runEndsPosted.exchange(0) > 0) {
                model.OnRunEnded();
            }
            model.OnPollTimer();
            std::this_thread::yield();
        }
        model.OnPollTimer();
        return done();
    }

    static int Ended(const StationModel& model) {
        return model.Gang().Updated() + model.Gang().Failed() + model.Gang().Stopped();
    }

    // A rig at the device's own pace, so that runs are still going while a test looks.
    static std::unique_ptr<DeviceRig> SlowRig(int ports) {
        SimOptions options;
        options.ports = ports;
        std::string error;
        std::unique_ptr<DeviceRig> rig = MakeSimRig(options, error);
        EXPECT_NE(rig, nullptr) << error;
        return rig;
    }

    bool Traced(const std::string& line) const {
        return std::find(m_trace.begin(), m_trace.end(), line) != m_trace.end();
    }

    // A new one for each case of a table.
    std::unique_ptr<FakeStationView> m_view = std::make_unique<FakeStationView>();
    std::vector<std::string> m_trace;
};

// Three places on the simulator's virtual clock: a row each, with its device's versions, its
// bar, its result and then the wait for the next device; the counters, the sounds and the trace
// say the same.
TEST_F(StationModelTest, EveryDeviceIsUpdatedInItsOwnRow) {
    SimOptions options;
    options.ports = 3;
    const std::unique_ptr<DeviceRig> rig = Rig(options);
    StationModel model(*m_view, *rig, m_package, nullptr);
    ASSERT_NO_FATAL_FAILURE(Begin(model));
    ASSERT_TRUE(DriveToTheEnd(model, 3));

    ASSERT_EQ(m_view->places, (std::vector<std::string>{"sim-port-1", "sim-port-2", "sim-port-3"}));
    for (std::size_t row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        const std::string place = m_view->places[row];
        EXPECT_EQ(m_view->TextsOf(row, COL_VERSIONS),
                  (std::vector<std::string>{"-", "P100 / S100 / M100"}));
        EXPECT_EQ(m_view->TextsOf(row, COL_STATUS).front(), ROW_WAITING);
        EXPECT_EQ(m_view->Shown(row, COL_STATUS), ROW_WAITING_NEXT);
        EXPECT_EQ(m_view->Shown(row, COL_RESULT), "success");
        EXPECT_EQ(m_view->Percent(row), 100);
        EXPECT_EQ(model.Rows()[row].percent, 100);
        EXPECT_TRUE(Traced("gang: " + place + " started"));
        EXPECT_TRUE(Traced("gang: " + place + " success"));
    }
    EXPECT_EQ(m_view->counters, "Updated: 3    Failed: 0");
    EXPECT_TRUE(Traced("counters: Updated: 3    Failed: 0"));
    EXPECT_EQ(m_view->sounds.load(), 3);
    EXPECT_TRUE(m_view->hints.empty());
    EXPECT_EQ(m_view->questions, 0);
    EXPECT_EQ(model.ExitStatus(), 0);
}

// A run that ends before the window handles its redraws still shows its last status before its
// row waits for the next device; each status is said once in the trace.
TEST_F(StationModelTest, ARunsLastStatusShowsBeforeItsRowWaits) {
    SimOptions options;
    options.ports = 2;
    const std::unique_ptr<DeviceRig> rig = Rig(options);
    StationModel model(*m_view, *rig, m_package, nullptr);
    ASSERT_NO_FATAL_FAILURE(Begin(model));
    ASSERT_TRUE(DriveToTheEnd(model, 2, /*redraws=*/false));
    for (std::size_t row = 0; row < 2; ++row) {
        SCOPED_TRACE(row);
        const std::vector<std::string> statuses = m_view->TextsOf(row, COL_STATUS);
        ASSERT_GE(statuses.size(), 3u);
        EXPECT_EQ(statuses[statuses.size() - 2], STATUS_SUCCESS);
        EXPECT_EQ(statuses.back(), ROW_WAITING_NEXT);
        const std::string line =
            "status: [" + m_view->places[row] + "] " + std::string(STATUS_SUCCESS);
        EXPECT_EQ(std::count(m_trace.begin(), m_trace.end(), line), 1) << line;
    }
}

// How each run ends decides its row's result, the counters and the exit status; a device that
// has the package's versions already is rewritten only with the check box ticked.
TEST_F(StationModelTest, EachOutcomeInItsRowTheCountersAndTheExitStatus) {
    const struct {
        const char* name;
        std::vector<std::string> faults;
        std::string versions;
        bool rewrite;
        std::string secondResult;  // how the second place's first result starts
        int updated;
        int failed;  // at the least: a failed device stays and is tried again
        int exitStatus;
    } cases[] = {
        {"both succeed", {}, "", false, "success", 2, 0, 0},
        {"the second refuses the writes", {"2:refuse-writes"}, "", false, "failure: ", 1, 1, 1},
        {"the package's versions, not ticked", {}, "P101,S202,M303", false, "declined", 0, 2, 1},
        {"the package's versions, ticked", {}, "P101,S202,M303", true, "success", 2, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_view = std::make_unique<FakeStationView>();
        m_trace.clear();
        SimOptions options;
        options.ports = 2;
        options.faults = c.faults;
        options.versions = c.versions;
        const std::unique_ptr<DeviceRig> rig = Rig(options);
        StationModel model(*m_view, *rig, m_package, nullptr);
        model.SetRewrite(c.rewrite);
        ASSERT_NO_FATAL_FAILURE(Begin(model));
        ASSERT_TRUE(DriveUntil(
            model, [&] { return Ended(model) >= 2 && model.Gang().Updated() >= c.updated; }));
        // A retried device's row shows the retry's message until that run ends.
        const std::vector<std::string> results = m_view->TextsOf(1, COL_RESULT);
        EXPECT_TRUE(std::any_of(results.begin(), results.end(), [&](const std::string& r) {
            return r.rfind(c.secondResult, 0) == 0;
        })) << m_view->Shown(1, COL_RESULT);
        EXPECT_EQ(model.Gang().Updated(), c.updated);
        EXPECT_GE(model.Gang().Failed(), c.failed);
        EXPECT_EQ(m_view->counters, CountersText(c.updated, model.Gang().Failed(), 0));
        EXPECT_EQ(model.ExitStatus(), c.exitStatus);
        EXPECT_EQ(m_view->questions, 0) << "nothing waits for the operator during the runs";
    }
}

// A device this user may not open is said as a hint, in the window and the trace, and left alone.
TEST_F(StationModelTest, ADeviceThatCannotBeHadIsAHint) {
    SimOptions options;
    options.ports = 2;
    options.faults = {"2:not-permitted"};
    const std::unique_ptr<DeviceRig> rig = Rig(options);
    StationModel model(*m_view, *rig, m_package, nullptr);
    ASSERT_NO_FATAL_FAILURE(Begin(model));
    ASSERT_TRUE(DriveToTheEnd(model, 1));
    ASSERT_FALSE(m_view->hints.empty());
    EXPECT_EQ(m_view->hints, model.Hints());
    EXPECT_NE(m_view->hints[0].find("may not open it"), std::string::npos) << m_view->hints[0];
    EXPECT_TRUE(Traced("hint: " + m_view->hints[0]));
    for (const std::string& line : m_trace) {
        EXPECT_EQ(line.rfind("gang: sim-port-2", 0), std::string::npos) << line;
    }
    EXPECT_EQ(model.ExitStatus(), 0);
}

#ifndef _WIN32
// A run whose line cannot be written to the log: said among the hints, and the exit status is 1
// though every run succeeded.
TEST_F(StationModelTest, ALineLostFromTheLogIsSaidAndFailsTheExit) {
    std::string error;
    const std::unique_ptr<CRunLog> log = CRunLog::Open("/dev/full", error);
    if (log == nullptr) {
        GTEST_SKIP() << "no /dev/full here: " << error;
    }
    const std::unique_ptr<DeviceRig> rig = Rig(SimOptions{});
    StationModel model(*m_view, *rig, m_package, log.get());
    ASSERT_TRUE(model.Open(error)) << error;
    model.Begin();
    ASSERT_TRUE(DriveToTheEnd(model, 1));
    EXPECT_EQ(m_view->Shown(0, COL_RESULT), "success");
    EXPECT_EQ(m_view->hints, (std::vector<std::string>{RunNotLoggedText(
                                 "cannot write the log /dev/full: No space left on device")}));
    EXPECT_EQ(model.ExitStatus(), 1);
}
#endif

// Quit, Esc and the close box: at once while no run goes; while runs go only after Yes to the
// stop question, which stops every one of them. A signal or a second close while the operator
// is asked does not leave the window half stopped.
TEST_F(StationModelTest, ClosingAsksOnlyWhileRunsGo) {
    enum class Operator { Nobody, No, Yes, SignalWhileAsked, CloseAgainWhileAsked };
    const struct {
        const char* name;
        bool runsGoing;
        Operator answer;
        StationClose expected;
        int questions;
        bool stopped;  // every run ended as stopped
    } cases[] = {
        {"no run goes", false, Operator::Nobody, StationClose::Close, 0, false},
        {"No keeps the runs", true, Operator::No, StationClose::Stay, 1, false},
        {"Yes stops them", true, Operator::Yes, StationClose::Close, 1, true},
        {"a signal while asked", true, Operator::SignalWhileAsked, StationClose::Close, 1, true},
        {"Esc again while asked", true, Operator::CloseAgainWhileAsked, StationClose::Stay, 1,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        m_view = std::make_unique<FakeStationView>();
        m_trace.clear();
        std::unique_ptr<DeviceRig> rig;
        if (c.runsGoing) {
            rig = SlowRig(2);
        } else {
            SimOptions options;
            options.ports = 2;
            rig = Rig(options);
        }
        ASSERT_NE(rig, nullptr);
        StationModel model(*m_view, *rig, m_package, nullptr);
        ASSERT_NO_FATAL_FAILURE(Begin(model));
        if (!c.runsGoing) {
            ASSERT_TRUE(DriveToTheEnd(model, 2));
        }
        ASSERT_EQ(model.Gang().Busy(), c.runsGoing);
        StationClose inner = StationClose::Close;
        m_view->answer = [&] {
            switch (c.answer) {
                case Operator::Yes:
                    return true;
                case Operator::SignalWhileAsked:
                    model.StopForSignal();
                    return false;
                case Operator::CloseAgainWhileAsked:
                    inner = model.OnClose();
                    return false;
                default:
                    return false;
            }
        };

        EXPECT_EQ(model.OnClose(), c.expected);
        EXPECT_EQ(m_view->questions, c.questions);
        if (c.answer == Operator::CloseAgainWhileAsked) {
            EXPECT_EQ(inner, StationClose::Ignored) << "one question at a time";
        }
        EXPECT_EQ(model.Gang().Busy(), c.runsGoing && !c.stopped);
        EXPECT_EQ(model.Stopping(), c.expected == StationClose::Close);
        EXPECT_EQ(m_view->pollingStopped, c.expected == StationClose::Close ? 1 : 0);
        if (c.stopped) {
            for (std::size_t row = 0; row < 2; ++row) {
                EXPECT_EQ(m_view->Shown(row, COL_RESULT).rfind("stopped", 0), 0u)
                    << m_view->Shown(row, COL_RESULT);
                EXPECT_TRUE(
                    Traced("gang: " + m_view->places[row] + " " + m_view->Shown(row, COL_RESULT)));
            }
            EXPECT_EQ(m_view->counters, "Updated: 0    Failed: 0    Stopped: 2");
            EXPECT_EQ(model.ExitStatus(), 1) << "a stopped run leaves its device not updated";
            // The window is going: a late timer or post changes nothing.
            const std::size_t drawn = m_view->cells.size();
            model.OnPollTimer();
            model.OnRedraw();
            model.OnRunEnded();
            EXPECT_EQ(m_view->cells.size(), drawn);
        }
    }
}

// The session may not end while a device is being written (from its run's reset to its end);
// when it ends anyway every run is stopped, as by Yes to the stop question.
TEST_F(StationModelTest, TheSessionWaitsForTheWritesOrStopsThem) {
    const std::unique_ptr<DeviceRig> rig = SlowRig(1);
    ASSERT_NE(rig, nullptr);
    StationModel model(*m_view, *rig, m_package, nullptr);
    ASSERT_NO_FATAL_FAILURE(Begin(model));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (model.SessionMayEnd() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_FALSE(model.SessionMayEnd()) << "the run never sent its reset";
    const int allowed = m_view->sessionEndAllowed;
    model.OnPollTimer();
    EXPECT_EQ(m_view->sessionEndAllowed, allowed)
        << "the refusal stays while the device is written";

    model.OnSessionEnd();
    EXPECT_TRUE(model.SessionMayEnd());
    EXPECT_FALSE(model.Gang().Busy());
    EXPECT_EQ(model.Gang().Stopped(), 1);
    EXPECT_EQ(m_view->Shown(0, COL_RESULT).rfind("stopped", 0), 0u) << m_view->Shown(0, COL_RESULT);
    EXPECT_EQ(model.OnClose(), StationClose::Close);
    EXPECT_EQ(m_view->questions, 0);
}

// The counters go on with today's counts of this station from the run database, which a restart
// on the same file keeps: the session's own start again from nothing.
TEST_F(StationModelTest, TodaysCountersComeFromTheRunDatabaseAndSurviveARestart) {
    const testing::TempDir dir;
    const struct {
        int ports;
        std::string counters;
    } sessions[] = {
        {2, "Updated: 2    Failed: 0    Today: 2 updated, 0 failed"},
        {1, "Updated: 1    Failed: 0    Today: 3 updated, 0 failed"},
    };
    for (const auto& session : sessions) {
        SCOPED_TRACE(session.ports);
        m_view = std::make_unique<FakeStationView>();
        CRunRecorder recorder(dir / "runs.sqlite", "bench-1");
        RunRecords records;
        records.Use(&recorder, "bench-1", "");
        SimOptions options;
        options.ports = session.ports;
        const std::unique_ptr<DeviceRig> rig = Rig(options);
        StationModel model(*m_view, *rig, m_package, nullptr, &records);
        ASSERT_NO_FATAL_FAILURE(Begin(model));
        ASSERT_TRUE(DriveToTheEnd(model, session.ports));
        ASSERT_TRUE(recorder.Flush(RECORDER_FINAL_WAIT));
        EXPECT_TRUE(DriveUntil(model, [&] { return m_view->counters == session.counters; }))
            << m_view->counters;
        EXPECT_TRUE(m_view->hints.empty());
        EXPECT_EQ(model.ExitStatus(), 0);
    }
}

// How the recorder's notice of its first problem opens, whatever the problem.
std::string NoticeOpening() {
    const std::string text = RecordsNotKeptText("WHY");
    return text.substr(0, text.find("WHY"));
}

// A database that cannot be written (its folder is a file): one notice beside the hints, traced
// once, whatever the number of runs; every run succeeds, and no count of today's shows.
TEST_F(StationModelTest, ADatabaseThatCannotBeWrittenIsOneNoticeAndTheRunsGoOn) {
    const testing::TempDir dir;
    const std::string file = dir / "runs";
    std::ofstream(file) << "a file where the database's folder would be\n";
    CRunRecorder recorder(file + "/runs.sqlite", "bench-1");
    RunRecords records;
    records.Use(&recorder, "bench-1", "");
    SimOptions options;
    options.ports = 3;
    const std::unique_ptr<DeviceRig> rig = Rig(options);
    StationModel model(*m_view, *rig, m_package, nullptr, &records);
    ASSERT_NO_FATAL_FAILURE(Begin(model));
    ASSERT_TRUE(DriveToTheEnd(model, 3));
    ASSERT_TRUE(DriveUntil(model, [&] { return !m_view->hints.empty(); }));
    ASSERT_EQ(m_view->hints.size(), 1u);
    EXPECT_EQ(m_view->hints[0].rfind(NoticeOpening(), 0), 0u) << m_view->hints[0];
    EXPECT_EQ(model.Hints(), m_view->hints);
    EXPECT_EQ(std::count_if(m_trace.begin(), m_trace.end(),
                            [](const std::string& line) { return line.starts_with("records: "); }),
              1);
    EXPECT_EQ(model.Gang().Updated(), 3);
    EXPECT_EQ(m_view->counters, "Updated: 3    Failed: 0");
    EXPECT_GT(recorder.Unwritten(), 0u);
}

}  // namespace
}  // namespace tarv
