// The wizard's flow without a display: a fake application shows no page but ends each one as
// its case says, and the test reads the pages shown, the boxes and the exit status.
#include "wizard/wizard_app.h"

#include <deque>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "package/messages.h"
#include "rundb/run_database.h"
#include "rundb/run_recorder.h"
#include "support/quiet_page.h"
#include "support/station_fixture.h"
#include "support/temp_dir.h"
#include "wizard/trace.h"

namespace tarv {
namespace {

class FakeApp final : public WizardApp {
  public:
    using WizardApp::PageEnd;
    using WizardApp::ProgressEnd;
    using WizardApp::StationEnd;
    using WizardApp::WizardApp;

    std::deque<PageEnd> m_pageEnds;  // the welcome's, then the start's
    std::deque<ProgressEnd> m_progressEnds;
    StationEnd m_stationEnd;
    std::optional<int> m_signalOnWelcome;
    // What a progress page or the station window does with the package loaded: runs, say.
    std::function<void(WizardApp&)> m_whileShown;

    std::vector<std::string> m_shown;
    std::vector<std::string> m_boxes;

  private:
    PageEnd ShowWelcome(const std::string&) override {
        m_shown.push_back("welcome");
        if (m_signalOnWelcome) {
            NoteEndSignal(*m_signalOnWelcome);
            return PageEnd::Cancel;  // the signal closes the page
        }
        return Next();
    }
    PageEnd ShowStart() override {
        m_shown.push_back("start");
        return Next();
    }
    ProgressEnd ShowProgress() override {
        m_shown.push_back("progress");
        if (m_whileShown) {
            m_whileShown(*this);
        }
        EXPECT_FALSE(m_progressEnds.empty()) << "one page too many";
        if (m_progressEnds.empty()) {
            return {.shown = false};
        }
        const ProgressEnd end = m_progressEnds.front();
        m_progressEnds.pop_front();
        return end;
    }
    StationEnd ShowStationWindow() override {
        m_shown.push_back("station");
        if (m_whileShown) {
            m_whileShown(*this);
        }
        return m_stationEnd;
    }
    void ShowStandardBox(const std::string& text) override { m_boxes.push_back(text); }
    void SayPageNotShown() override { m_boxes.push_back("not shown"); }

    PageEnd Next() {
        if (m_pageEnds.empty()) {
            return PageEnd::Next;
        }
        const PageEnd end = m_pageEnds.front();
        m_pageEnds.pop_front();
        return end;
    }
};

using PageEnd = FakeApp::PageEnd;
using ProgressEnd = FakeApp::ProgressEnd;

class WizardFlow : public testing::StationFixture {
  protected:
    LoadOptions Package() {
        LoadOptions load;
        load.packagePath = m_dir / "TarvUpdate.Bin";
        return load;
    }
};

TEST_F(WizardFlow, ThePagesEndTheProgramWithTheLastRunsStatus) {
    const ProgressEnd success{.result = PageResult::Quit, .run = RunOutcome::Success};
    const ProgressEnd next{.result = PageResult::NextDevice, .run = RunOutcome::Success};
    const struct {
        const char* name;
        std::deque<PageEnd> pageEnds;
        std::deque<ProgressEnd> progressEnds;
        std::vector<std::string> shown;
        int status;
        std::vector<std::string> boxes;
    } cases[] = {
        {"cancel on the welcome page", {PageEnd::Cancel}, {}, {"welcome"}, 0, {}},
        {"cancel on the start page",
         {PageEnd::Next, PageEnd::Cancel},
         {},
         {"welcome", "start"},
         0,
         {}},
        {"one run", {}, {success}, {"welcome", "start", "progress"}, 0, {}},
        {"a failed run",
         {},
         {{.run = RunOutcome::Failure}},
         {"welcome", "start", "progress"},
         0,
         {}},
        {"a stopped run",
         {},
         {{.run = RunOutcome::Stopped}},
         {"welcome", "start", "progress"},
         EXIT_FATAL,
         {}},
        {"declined",
         {},
         {{.result = PageResult::Declined, .run = RunOutcome::Declined}},
         {"welcome", "start", "progress"},
         EXIT_FATAL,
         {}},
        {"continuous: the last run decides",
         {},
         {next, {.run = RunOutcome::Stopped}},
         {"welcome", "start", "progress", "progress"},
         EXIT_FATAL,
         {}},
        {"continuous: a stop before a success",
         {},
         {{.result = PageResult::NextDevice, .run = RunOutcome::Stopped}, success},
         {"welcome", "start", "progress", "progress"},
         0,
         {}},
        {"a page not shown", {PageEnd::NotShown}, {}, {"welcome"}, EXIT_FATAL, {"not shown"}},
        {"a progress page not shown",
         {},
         {{.shown = false}},
         {"welcome", "start", "progress"},
         EXIT_FATAL,
         {"not shown"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<DeviceRig> rig = Rig({});
        FakeApp app(*rig, Package());
        app.m_pageEnds = c.pageEnds;
        app.m_progressEnds = c.progressEnds;
        EXPECT_EQ(app.Run(), c.status);
        EXPECT_EQ(app.m_shown, c.shown);
        EXPECT_EQ(app.m_boxes, c.boxes);
        EXPECT_TRUE(app.m_progressEnds.empty());
        EXPECT_TRUE(app.m_package.Payload().data() == nullptr)
            << "the buffers are freed at the end";
    }
}

TEST_F(WizardFlow, ARefusedPackageIsSaidWithItsHintBeforeAnyPage) {
    const std::unique_ptr<DeviceRig> rig = Rig({});
    LoadOptions missing;
    missing.packagePath = m_dir / "Missing.Bin";
    for (const bool gang : {false, true}) {
        SCOPED_TRACE(gang ? "gang" : "pages");
        FakeApp app(*rig, missing);
        EXPECT_EQ(gang ? app.RunGang() : app.Run(), EXIT_FATAL);
        EXPECT_TRUE(app.m_shown.empty());
        ASSERT_EQ(app.m_boxes.size(), 1u);
        const std::string& box = app.m_boxes[0];
        EXPECT_EQ(box.substr(0, MSG_OPEN_PACKAGE_FAILED.size() + 1),
                  std::string(MSG_OPEN_PACKAGE_FAILED) + "\n")
            << "the hint on the line below: " << box;
        EXPECT_NE(box.find("Missing.Bin"), std::string::npos) << box;
    }
}

TEST_F(WizardFlow, TheStationWindowsEndGivesTheStatusOrItsRefusalABox) {
    const struct {
        const char* name;
        bool shown;
        const char* refusal;  // empty: the window started
        int windowStatus;
        int status;
        std::vector<std::string> boxes;
    } cases[] = {
        {"every run updated", true, "", 0, 0, {}},
        {"a run failed", true, "", EXIT_FATAL, EXIT_FATAL, {}},
        {"another updater runs", true, "in use", 0, EXIT_FATAL, {"in use"}},
        {"not shown", false, "", 0, EXIT_FATAL, {"not shown"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::unique_ptr<DeviceRig> rig = Rig({});
        FakeApp app(*rig, Package());
        app.m_stationEnd.shown = c.shown;
        app.m_stationEnd.refusal = c.refusal;
        app.m_stationEnd.status = c.windowStatus;
        EXPECT_EQ(app.RunGang(), c.status);
        EXPECT_EQ(app.m_shown, std::vector<std::string>{"station"});
        EXPECT_EQ(app.m_boxes, c.boxes);
    }
}

TEST_F(WizardFlow, ASignalEndsTheWizardWithItsStatusAndTheFirstOneCounts) {
    const std::unique_ptr<DeviceRig> rig = Rig({});
    FakeApp app(*rig, Package());
    app.m_signalOnWelcome = 15;
    EXPECT_EQ(app.Run(), EXIT_SIGNAL_BASE + 15);
    EXPECT_EQ(app.m_shown, std::vector<std::string>{"welcome"}) << "no page after it";
    EXPECT_FALSE(app.NoteEndSignal(1));
    EXPECT_EQ(app.RunGang(), EXIT_SIGNAL_BASE + 15) << "the station window is not shown";
    EXPECT_EQ(app.m_shown, std::vector<std::string>{"welcome"});
}

// A lost log line: a box while someone is there to answer it; none once a signal ends the
// program (stderr then). Either way the status is 1, unless a signal decides it.
TEST_F(WizardFlow, ALostLogLineIsSaidAndMakesTheStatusOne) {
    std::string error;
    const std::unique_ptr<CRunLog> full = CRunLog::Open("/dev/full", error);
    if (full == nullptr) {
        GTEST_SKIP() << "no /dev/full here: " << error;
    }
    const std::unique_ptr<DeviceRig> rig = Rig({});
    FakeApp app(*rig, Package());
    app.SetRunLog(full.get());
    EXPECT_EQ(app.LogFailureBox("full"), "This run is not in the log: full");
    ASSERT_TRUE(app.Station().Discover());
    testing::QuietPage page;
    app.Station().StartRun(page, false).Join();
    EXPECT_NE(app.Station().LogRun(), "");
    app.Station().ReleaseRun();
    app.m_progressEnds = {{.run = RunOutcome::Success}};
    EXPECT_EQ(app.Run(), EXIT_FATAL);

    app.NoteEndSignal(2);
    EXPECT_EQ(app.LogFailureBox("full"), std::nullopt);
}

// --- The run database ---------------------------------------------------------------------------

// One run on the application's station, its row handed to the recorder, as a page would.
void RunOnce(WizardApp& app) {
    ASSERT_TRUE(app.Station().Discover());
    testing::QuietPage page;
    CUpdateRun& run = app.Station().StartRun(page, false);
    run.Join();
    EXPECT_EQ(run.Outcome(), RunOutcome::Success) << run.LastMessage();
    app.Station().LogRun();
    app.Station().ReleaseRun();
}

// Rows the end could not get into the database make the status 1, as a lost log line does,
// with the pages and with the station window; a database that takes them leaves it 0.
TEST_F(WizardFlow, RunsNotInTheDatabaseAtTheEndMakeTheStatusOne) {
    const testing::TempDir dir;
    const std::string file = dir / "runs";
    std::ofstream(file) << "a file where the database's folder would be\n";
    const struct {
        const char* name;
        std::string path;
        bool gang;
        int status;
    } cases[] = {
        {"pages, written", dir / "runs.sqlite", false, 0},
        {"pages, lost", file + "/runs.sqlite", false, EXIT_FATAL},
        {"station window, lost", file + "/runs.sqlite", true, EXIT_FATAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CRunRecorder recorder(c.path, "bench-1");
        const std::unique_ptr<DeviceRig> rig = Rig({});
        FakeApp app(*rig, Package());
        app.SetRecorder(&recorder, "bench-1", "");
        app.m_whileShown = RunOnce;
        app.m_progressEnds = {{.run = RunOutcome::Success}};
        app.m_stationEnd.status = 0;
        EXPECT_EQ(c.gang ? app.RunGang() : app.Run(), c.status);
        EXPECT_EQ(recorder.Unwritten() > 0, c.status != 0);
    }
}

// No place for the database (MakeRecorder's error) is the operator's first notice, traced; the
// wizard runs, and with no recorder nothing is lost.
TEST_F(WizardFlow, ADatabaseThatCannotBeHadIsANoticeAndTheWizardRuns) {
    std::vector<std::string> trace;
    TraceTo([&](std::string_view line) { trace.emplace_back(line); });
    const std::unique_ptr<DeviceRig> rig = Rig({});
    FakeApp app(*rig, Package());
    app.SetRecorder(nullptr, "bench-1", "no folder");
    TraceTo({});
    EXPECT_EQ(app.Records().Notices(), std::vector<std::string>{RecordsNotKeptText("no folder")});
    EXPECT_EQ(trace, std::vector<std::string>{"records: " + RecordsNotKeptText("no folder")});
    app.m_progressEnds = {{.run = RunOutcome::Success}};
    EXPECT_EQ(app.Run(), 0);
}

// The Unit field's text is the next run's unit; but the simulator gives every device a USB
// serial number of its own, which comes first, so the row names the device by it.
// The Unit field's text (a scanner's line end and spaces trimmed) is the unit of a device that
// has no serial number; a device's own serial number comes first.
TEST_F(WizardFlow, TheUnitFieldNamesADeviceWithoutASerialNumber) {
    const struct {
        const char* name;
        std::vector<std::string> faults;
        std::string unit;
        UnitSource source;
    } cases[] = {
        {"no serial number", {"no-serial"}, "LABEL-0042", UnitSource::Operator},
        {"a serial number", {}, "SIM-000001", UnitSource::Serial},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::TempDir dir;
        const std::string path = dir / "runs.sqlite";
        {
            CRunRecorder recorder(path, "bench-1");
            SimOptions options;
            options.faults = c.faults;
            const std::unique_ptr<DeviceRig> rig = Rig(options);
            FakeApp app(*rig, Package());
            app.SetRecorder(&recorder, "bench-1", "");
            app.SetAskUnit(true);
            app.UnitEntered("  LABEL-0042\r\n");
            app.m_whileShown = RunOnce;
            app.m_progressEnds = {{.run = RunOutcome::Success}};
            EXPECT_EQ(app.Run(), 0);
        }
        const CRunDatabase::Opened opened = CRunDatabase::Open(path, CRunDatabase::Mode::Read);
        ASSERT_NE(opened.database, nullptr) << opened.error;
        std::vector<RunRow> rows;
        std::string error;
        ASSERT_TRUE(opened.database->Runs({}, rows, error)) << error;
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].record.unit, c.unit);
        EXPECT_EQ(rows[0].record.unitSource, c.source);
        EXPECT_EQ(rows[0].record.station, "bench-1");
        EXPECT_EQ(rows[0].outcome, "success") << rows[0].record.message;
    }
}

}  // namespace
}  // namespace tarv
