// The wizard's flow without a display: a fake application shows no page but ends each one as
// its case says, and the test reads the pages shown, the boxes and the exit status.
#include "wizard/wizard_app.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "package/messages.h"
#include "support/quiet_page.h"
#include "support/station_fixture.h"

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

}  // namespace
}  // namespace tarv
