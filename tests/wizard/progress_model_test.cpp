// The progress page's model without a display: a fake view records what it is asked to show,
// and the test's thread is the user-interface thread. The worker's calls reach the model only
// when the test pumps them, as a toolkit's loop would: the worker waits on its status texts and
// boxes, so each case holds the run where it wants it.
#include "wizard/progress_model.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "rundb/run_recorder.h"
#include "support/station_fixture.h"
#include "support/temp_dir.h"
#include "update/messages.h"
#include "wizard/run_records.h"
#include "wizard/trace.h"

namespace tarv {
namespace {

using Task = std::function<void()>;

// The user-interface thread's queue: the worker posts, the test pumps.
class UiQueue {
  public:
    // Runs `task` on the pumping thread; returns once it has run.
    void Send(Task task) {
        bool done = false;
        Post([&] {
            task();
            const std::lock_guard lock(m_mutex);
            done = true;
            m_changed.notify_all();
        });
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return done; });
    }
    void Post(Task task) {
        const std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
        m_changed.notify_all();
    }
    // Runs what is queued, waiting a little for the worker when nothing is; false when nothing
    // came.
    bool RunQueued() {
        std::deque<Task> tasks;
        {
            std::unique_lock lock(m_mutex);
            m_changed.wait_for(lock, std::chrono::milliseconds(2),
                               [&] { return !m_tasks.empty(); });
            tasks.swap(m_tasks);
        }
        for (Task& task : tasks) {
            task();
        }
        return !tasks.empty();
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Task> m_tasks;
};

// The page's window as the model sees it: each call recorded; the boxes answered by scripts,
// which may act while their box is open (a box's own loop runs the page meanwhile).
class FakePage final : public ProgressView, public ProgressPage {
  public:
    FakePage(CStation& station, bool continuous, RunRecords* records = nullptr)
        : m_model(*this, *this, station, continuous, records) {}
    ~FakePage() override {
        if (m_model.StopBeforeGoing()) {
            Pump([&] { return m_model.Finished(); });
        }
        m_model.Release();
    }

    // Comes up and starts its run, as both views do.
    void Show() {
        m_model.Prepare();
        m_model.StartRun();
    }

    // The page's loop: the worker's calls, then the timers that are running, until `done`.
    bool Pump(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            if (m_queue.RunQueued()) {
                continue;
            }
            for (const ProgressTimer timer : PROGRESS_TIMERS) {
                if (m_timers.contains(timer) && !done()) {
                    m_model.OnTimer(timer);
                }
            }
        }
        return true;
    }
    bool PumpUntilEnded() {
        return Pump([&] { return m_result.has_value(); });
    }
    // Until the run has ended and the page shows it so (its line logged).
    bool PumpUntilRunEnded() {
        return Pump([&] { return m_result.has_value() || m_buttons.quitTakesFocus; });
    }

    ProgressModel m_model;
    std::vector<std::string> m_statuses;
    std::vector<std::string> m_notices;
    std::vector<std::string> m_boxes;  // the run's boxes and the page's, in order
    std::vector<std::string> m_logFailures;
    ProgressButtons m_buttons;
    std::optional<ProgressControl> m_focus;
    std::optional<PageResult> m_result;
    int m_percent = -1;
    int m_questionsAsked = 0;
    int m_sounds = 0;
    bool m_stopQuestionClosed = false;
    bool m_runBoxAnswered = false;
    std::function<bool()> m_onStopQuestion = [] { return false; };
    std::function<MessageAnswer(std::string_view)> m_onRunBox = [](std::string_view) {
        return MessageAnswer::No;
    };

  private:
    // ProgressView.
    void ShowStatus(std::string_view text) override { m_statuses.emplace_back(text); }
    void ShowPercent(int percent) override { m_percent = percent; }
    void ShowNotice(const std::string& text) override { m_notices.push_back(text); }
    void ShowButtons(const ProgressButtons& buttons) override { m_buttons = buttons; }
    void Focus(ProgressControl control) override { m_focus = control; }
    void StartTimer(ProgressTimer timer) override { m_timers[timer] = true; }
    void StopTimer(ProgressTimer timer) override { m_timers.erase(timer); }
    bool AskStopQuestion() override {
        ++m_questionsAsked;
        m_stopQuestionClosed = false;
        const bool yes = m_onStopQuestion();
        return yes && !m_stopQuestionClosed;
    }
    void CloseStopQuestion() override { m_stopQuestionClosed = true; }
    MessageAnswer RunBox(std::string_view text, MessageButtons buttons) override {
        m_boxes.emplace_back(text);
        m_runBoxAnswered = false;
        const MessageAnswer answer = m_onRunBox(text);
        if (m_runBoxAnswered) {
            return buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
        }
        return answer;
    }
    void AnswerRunBox() override { m_runBoxAnswered = true; }
    void ShowPageMessage(const std::string& text) override { m_boxes.push_back(text); }
    void ReportLogFailure(const std::string& error, bool) override {
        m_logFailures.push_back(error);
    }
    void EndPage(PageResult result) override {
        EXPECT_TRUE(m_timers.empty()) << "every timer stops before the page ends";
        EXPECT_FALSE(m_result.has_value()) << "a page ends once";
        m_result = result;
    }

    // ProgressPage, on the worker.
    void SetStatusText(std::string_view text) override {
        m_queue.Send([this, text] { m_model.OnStatusText(text); });
    }
    void PostProgress() override {
        m_queue.Post([this] { m_model.OnProgress(); });
    }
    MessageAnswer ShowMessage(std::string_view text, MessageButtons buttons) override {
        MessageAnswer answer = MessageAnswer::Ok;
        m_queue.Send([&] { answer = m_model.OnRunMessage(text, buttons); });
        return answer;
    }
    void ArmRunEndTimer() override {
        m_queue.Post([this] { m_model.OnArmRunEndTimer(); });
    }
    void PlaySuccessSound() override {
        m_queue.Post([this] { ++m_sounds; });
    }

    UiQueue m_queue;
    std::map<ProgressTimer, bool> m_timers;
};

class ProgressModelTest : public testing::StationFixture {
  protected:
    // A station on a simulated rig as `options` say, with the device discovered as the start
    // page leaves it.
    CStation& Station(const SimOptions& options, CRunLog* log = nullptr) {
        m_rig = Rig(options);
        return Discovered(log);
    }
    // The same at the device's real pace, on the system clock.
    CStation& RealPaceStation(const SimOptions& options, CRunLog* log = nullptr) {
        std::string error;
        m_rig = MakeSimRig(options, error);
        EXPECT_NE(m_rig, nullptr) << error;
        return Discovered(log);
    }
    CStation& Discovered(CRunLog* log) {
        m_station = std::make_unique<CStation>(*m_rig, m_package, log);
        EXPECT_TRUE(m_station->Discover());
        return *m_station;
    }

    std::unique_ptr<DeviceRig> m_rig;
    std::unique_ptr<CStation> m_station;
};

const std::string SAME_VERSIONS = "P101,S202,M303";

// How a run ends on the page, by the run's outcome and the mode.
TEST_F(ProgressModelTest, TheRunsEndShowsItsResultAndOffersWhatComesNext) {
    const struct {
        const char* name;
        bool continuous;
        std::vector<std::string> faults;
        std::string versions;
        std::string lastStatus;
        std::vector<std::string> boxes;
        std::optional<PageResult> result;  // none: the page stays for Quit or the next device
        ProgressButtons buttons;
        ProgressControl focus;
    } cases[] = {
        {"success",
         false,
         {},
         "",
         std::string(STATUS_SUCCESS),
         {},
         std::nullopt,
         {.quitEnabled = true, .quitTakesFocus = true, .otherDevice = OtherDeviceButton::Hidden},
         ProgressControl::Quit},
        {"failure",
         false,
         {"stay-away"},
         "",
         std::string(STATUS_FAILURE),
         {std::string(MSG_RECONNECT)},
         std::nullopt,
         {.quitEnabled = true, .quitTakesFocus = true, .otherDevice = OtherDeviceButton::Hidden},
         ProgressControl::Quit},
        {"continuous success",
         true,
         {},
         "",
         std::string(STATUS_SUCCESS),
         {},
         std::nullopt,
         {.quitEnabled = true, .quitTakesFocus = true, .otherDevice = OtherDeviceButton::Offered},
         ProgressControl::OtherDevice},
        {"declined",
         false,
         {},
         SAME_VERSIONS,
         std::string(STATUS_WAITING_FOR_RESET),
         {std::string(MSG_LATEST_VERSION)},
         PageResult::Declined,
         {.quitEnabled = true, .quitTakesFocus = false, .otherDevice = OtherDeviceButton::Hidden},
         ProgressControl::Bar},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimOptions options;
        options.faults = c.faults;
        options.versions = c.versions;
        FakePage page(Station(options), c.continuous);
        page.m_focus = ProgressControl::Bar;  // as the view leaves it before the run
        page.Show();
        EXPECT_EQ(page.m_statuses.front(), STATUS_WAITING_FOR_RESET) << "not the template's";
        EXPECT_EQ(page.m_buttons.quitTakesFocus, false) << "Quit takes no focus during the run";
        ASSERT_TRUE(page.PumpUntilRunEnded());
        EXPECT_EQ(page.m_statuses.back(), c.lastStatus);
        EXPECT_EQ(page.m_boxes, c.boxes);
        EXPECT_EQ(page.m_result, c.result);
        EXPECT_EQ(page.m_buttons, c.buttons);
        EXPECT_EQ(page.m_focus, c.focus);
        EXPECT_EQ(page.m_questionsAsked, 0);
        const bool waits = c.continuous && !c.result;
        EXPECT_EQ(page.m_notices, waits ? std::vector<std::string>{std::string(NOTICE_NEXT_DEVICE)}
                                        : std::vector<std::string>{});
        if (c.lastStatus == STATUS_SUCCESS) {
            ASSERT_TRUE(page.Pump([&] { return page.m_sounds > 0; }));
            EXPECT_EQ(page.m_percent, 100);
        }
    }
}

// Quit at each point of a run, the stop question (when asked) answered Yes or No.
TEST_F(ProgressModelTest, QuitAsksOnlyWhileTheDeviceIsBeingWritten) {
    enum class Point { BeforeTheReset, AfterTheReset, AfterTheRun, InTheVersionQuestion };
    const struct {
        const char* name;
        Point point;
        bool yes;
        bool asked;
        bool stopped;  // "Update stopped", Quit greyed
        RunOutcome outcome;
        std::optional<PageResult> result;
    } cases[] = {
        {"before the reset", Point::BeforeTheReset, false, false, true, RunOutcome::Stopped,
         PageResult::Quit},
        {"after the reset, yes", Point::AfterTheReset, true, true, true, RunOutcome::Stopped,
         PageResult::Quit},
        {"after the reset, no", Point::AfterTheReset, false, true, false, RunOutcome::Success,
         std::nullopt},
        {"after the run", Point::AfterTheRun, false, false, false, RunOutcome::Success,
         PageResult::Quit},
        // The stop answers the box as No: the run ends as declined.
        {"in the run's own box", Point::InTheVersionQuestion, false, false, true,
         RunOutcome::Declined, PageResult::Quit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimOptions options;
        if (c.point == Point::InTheVersionQuestion) {
            options.versions = SAME_VERSIONS;
        }
        // Nothing the page answers comes before the reset: the query's late answer holds the
        // run there, on the real clock.
        if (c.point == Point::BeforeTheReset) {
            options.faults = {"late=3000"};
        }
        FakePage page(
            c.point == Point::BeforeTheReset ? RealPaceStation(options) : Station(options), false);
        page.m_onStopQuestion = [&] { return c.yes; };
        page.m_onRunBox = [&](std::string_view) {
            page.m_model.OnQuit();  // Quit while the box is open
            return MessageAnswer::Yes;
        };
        page.Show();
        switch (c.point) {
            case Point::BeforeTheReset:
                break;
            case Point::AfterTheReset:
                ASSERT_TRUE(page.Pump([&] { return page.m_model.Run().m_bResetSent.load(); }));
                break;
            case Point::AfterTheRun:
                ASSERT_TRUE(page.PumpUntilRunEnded());
                break;
            case Point::InTheVersionQuestion:
                ASSERT_TRUE(page.Pump([&] { return !page.m_boxes.empty(); }));
                break;
        }
        page.m_model.OnQuit();
        ASSERT_TRUE(
            page.Pump([&] { return page.m_result.has_value() || page.m_model.Finished(); }));
        if (!c.result) {
            ASSERT_TRUE(page.PumpUntilRunEnded());
        } else {
            ASSERT_TRUE(page.PumpUntilEnded());
        }
        EXPECT_EQ(page.m_questionsAsked, c.asked ? 1 : 0);
        EXPECT_EQ(page.m_result, c.result);
        EXPECT_EQ(page.m_model.Outcome(), c.outcome);
        if (c.stopped) {
            EXPECT_EQ(page.m_statuses.back(), STATUS_STOPPED) << "no status on its way covers it";
            EXPECT_FALSE(page.m_buttons.quitEnabled);
        }
    }
}

// A signal while the stop question is open takes over the stop: the question closes, the run
// stops, and nothing more is asked.
TEST_F(ProgressModelTest, ASignalDuringTheStopQuestionStopsTheRunWithoutAnotherQuestion) {
    FakePage page(Station({}), false);
    page.m_onStopQuestion = [&] {
        page.m_model.StopForSignal();
        return true;  // closed meanwhile: the view's box answers as No
    };
    page.Show();
    ASSERT_TRUE(page.Pump([&] { return page.m_model.Run().m_bResetSent.load(); }));
    page.m_model.OnQuit();
    EXPECT_TRUE(page.m_stopQuestionClosed);
    ASSERT_TRUE(page.PumpUntilEnded());
    EXPECT_EQ(page.m_result, PageResult::Quit);
    EXPECT_EQ(page.m_questionsAsked, 1);
    EXPECT_EQ(page.m_model.Outcome(), RunOutcome::Stopped);
}

// The end of the session: refused while the device is written, let through otherwise; when it
// ends anyway, the run stops and its line is written before the page ends.
TEST_F(ProgressModelTest, TheSessionMayEndOnlyWhenNoDeviceIsBeingWritten) {
    std::string error;
    const std::unique_ptr<CRunLog> log = CRunLog::Open(m_dir / "runs.log", error);
    ASSERT_NE(log, nullptr) << error;
    // The query's late answer holds the run before its reset, on the real clock.
    SimOptions options;
    options.faults = {"late=500"};
    FakePage page(RealPaceStation(options, log.get()), false);
    page.Show();
    EXPECT_TRUE(page.m_model.MayEndSession()) << "before the reset";
    ASSERT_TRUE(page.Pump([&] { return page.m_model.Run().m_bResetSent.load(); }));
    EXPECT_FALSE(page.m_model.MayEndSession()) << "writing";

    ASSERT_TRUE(page.m_model.StopForSessionEnd());
    EXPECT_EQ(page.m_statuses.back(), STATUS_STOPPED);
    ASSERT_TRUE(page.Pump([&] { return page.m_model.Finished(); }));
    page.m_model.FinishForSessionEnd();
    EXPECT_EQ(page.m_result, PageResult::Quit);
    std::ifstream lines(m_dir / "runs.log");
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    EXPECT_NE(line.find("\"result\":\"stopped\""), std::string::npos) << line;
    EXPECT_FALSE(std::getline(lines, line)) << "one line";
}

// A failure's line goes to the log before its box waits for the operator; a log that cannot
// take it is reported once.
TEST_F(ProgressModelTest, AFailuresLineIsLoggedBeforeItsBox) {
    std::string error;
    const std::unique_ptr<CRunLog> log = CRunLog::Open(m_dir / "runs.log", error);
    ASSERT_NE(log, nullptr) << error;
    SimOptions options;
    options.faults = {"stay-away"};
    FakePage page(Station(options, log.get()), false);
    std::size_t linesAtBox = 0;
    page.m_onRunBox = [&](std::string_view) {
        std::ifstream in(m_dir / "runs.log");
        for (std::string line; std::getline(in, line);) {
            ++linesAtBox;
        }
        return MessageAnswer::Ok;
    };
    page.Show();
    ASSERT_TRUE(page.PumpUntilRunEnded());
    EXPECT_EQ(linesAtBox, 1u);
    EXPECT_TRUE(page.m_logFailures.empty());
}

TEST_F(ProgressModelTest, ALineTheLogCannotTakeIsReportedOnce) {
    std::string error;
    const std::unique_ptr<CRunLog> full = CRunLog::Open("/dev/full", error);
    if (full == nullptr) {
        GTEST_SKIP() << "no /dev/full here: " << error;
    }
    FakePage page(Station({}, full.get()), false);
    page.Show();
    ASSERT_TRUE(page.PumpUntilRunEnded());
    EXPECT_EQ(page.m_logFailures.size(), 1u);
    page.m_model.OnQuit();
    EXPECT_EQ(page.m_result, PageResult::Quit);
    EXPECT_EQ(page.m_logFailures.size(), 1u) << "not again as the page goes";
}

// Continuous mode: the poll waits on the virtual clock until the operator has swapped the
// device, and a device that may not be had is said below the notice while it lasts.
TEST_F(ProgressModelTest, ThePollStartsTheNextRunOnceTheNextDeviceIsThere) {
    const struct {
        const char* name;
        std::vector<std::string> faults;
        bool next;  // the poll starts the next run
    } cases[] = {
        {"the next device", {}, true},
        {"one that may not be opened", {"2:not-permitted"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimOptions options;
        options.devices = 2;
        options.faults = c.faults;
        FakePage page(Station(options), true);
        page.Show();
        if (c.next) {
            ASSERT_TRUE(page.PumpUntilEnded());
            EXPECT_EQ(page.m_result, PageResult::NextDevice);
            EXPECT_EQ(page.m_notices, std::vector<std::string>{std::string(NOTICE_NEXT_DEVICE)});
            continue;
        }
        ASSERT_TRUE(page.Pump([&] { return page.m_notices.size() == 2; }));
        const std::string& notice = page.m_notices[1];
        EXPECT_EQ(notice.substr(0, NOTICE_NEXT_DEVICE.size() + 1),
                  std::string(NOTICE_NEXT_DEVICE) + "\n")
            << "the hint on the line below";
        for (int poll = 0; poll < 5; ++poll) {
            page.m_model.OnTimer(ProgressTimer::DevicePoll);
        }
        EXPECT_EQ(page.m_notices.size(), 2u) << "said again only when it changes";
        EXPECT_FALSE(page.m_result.has_value());
        page.m_model.OnQuit();
        EXPECT_EQ(page.m_result, PageResult::Quit) << "the run is over: no question";
        EXPECT_EQ(page.m_questionsAsked, 0);
    }
}

// Other device: only when offered; without a device it says why, with one it ends the page.
TEST_F(ProgressModelTest, OtherDeviceSaysWhyThereIsNoneOrTakesTheNextOne) {
    SimOptions options;
    FakePage page(Station(options), true);
    page.Show();
    page.m_model.OnOtherDevice();
    EXPECT_TRUE(page.m_boxes.empty()) << "greyed during the run";
    ASSERT_TRUE(page.PumpUntilRunEnded());

    SimBench* bench = SimBenchOf(*m_rig);
    ASSERT_NE(bench, nullptr);
    bench->Device(0).Unplug();
    page.m_model.OnOtherDevice();
    EXPECT_EQ(page.m_boxes, std::vector<std::string>{std::string(MSG_NO_DEVICE)});
    EXPECT_FALSE(page.m_result.has_value());

    bench->Device(0).PlugIn();
    page.m_model.OnOtherDevice();
    EXPECT_EQ(page.m_result, PageResult::NextDevice);
}

TEST_F(ProgressModelTest, DiscoveryThatFindsNoDeviceSaysWhyOnTheLinesBelow) {
    const struct {
        const char* name;
        std::vector<std::string> faults;
        bool unplugged;
        std::size_t lines;  // 0: a device was found
    } cases[] = {
        {"a device", {}, false, 0},
        {"none", {}, true, 1},
        {"not permitted", {"not-permitted"}, false, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimOptions options;
        options.faults = c.faults;
        options.startUnplugged = c.unplugged;
        m_rig = Rig(options);
        CStation station(*m_rig, m_package, nullptr);
        const std::string text = DiscoverOrWhyNot(station);
        if (c.lines == 0) {
            EXPECT_EQ(text, "");
            station.Link().CloseDevice();
            continue;
        }
        EXPECT_EQ(text.substr(0, MSG_NO_DEVICE.size()), MSG_NO_DEVICE);
        EXPECT_EQ(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1, c.lines)
            << text;
    }
}

// --- The run database ---------------------------------------------------------------------------

// Today's counts come from the run database: nothing on the page before the run's end, then the
// count once the recorder's thread has the row in (the records timer looks), and a restart on
// the same file counts on from there.
TEST_F(ProgressModelTest, TodaysCountsComeFromTheRunDatabaseAndSurviveARestart) {
    const struct {
        const char* name;
        bool continuous;
        std::vector<std::string> secondFaults;  // the device after the restart
        std::string first;
        std::string second;
    } cases[] = {
        {"one device", false, {}, "Today: 1 updated, 0 failed", "Today: 2 updated, 0 failed"},
        {"continuous, a failure after the restart",
         true,
         {"stay-away"},
         "Today: 1 updated, 0 failed",
         "Today: 1 updated, 1 failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::TempDir dir;
        for (const int session : {1, 2}) {
            SCOPED_TRACE(session);
            CRunRecorder recorder(dir / "runs.sqlite", "bench-1");
            RunRecords records;
            records.Use(&recorder, "bench-1", "");
            SimOptions options;
            options.faults = session == 1 ? std::vector<std::string>{} : c.secondFaults;
            Station(options).SetRecorder(&recorder, "bench-1");
            {
                FakePage page(*m_station, c.continuous, &records);
                page.Show();
                EXPECT_TRUE(page.m_notices.empty()) << "nothing before the run's end";
                ASSERT_TRUE(page.PumpUntilRunEnded());
                const std::string today = session == 1 ? c.first : c.second;
                const std::string expected =
                    c.continuous ? std::string(NOTICE_NEXT_DEVICE) + "\n" + today : today;
                EXPECT_TRUE(page.Pump([&] {
                    return !page.m_notices.empty() && page.m_notices.back() == expected;
                })) << (page.m_notices.empty() ? "no notice" : page.m_notices.back());
                page.m_model.OnQuit();
            }
            m_station.reset();  // before its recorder
        }
    }
}

// How the recorder's notice of its first problem opens, whatever the problem.
std::string NoticeOpening() {
    const std::string text = RecordsNotKeptText("WHY");
    return text.substr(0, text.find("WHY"));
}

// A database that cannot be written (its folder is a file): one notice, on a line of its own
// below continuous mode's, on every page from then on; traced once; every run still succeeds.
TEST_F(ProgressModelTest, ADatabaseThatCannotBeWrittenIsOneNoticeAndTheRunsGoOn) {
    std::vector<std::string> trace;
    TraceTo([&](std::string_view line) { trace.emplace_back(line); });
    const testing::TempDir dir;
    const std::string file = dir / "runs";
    std::ofstream(file) << "a file where the database's folder would be\n";
    {
        CRunRecorder recorder(file + "/runs.sqlite", "bench-1");
        RunRecords records;
        records.Use(&recorder, "bench-1", "");
        SimOptions options;
        options.devices = 3;
        Station(options).SetRecorder(&recorder, "bench-1");
        const std::string told = NoticeOpening();
        for (int device = 1; device <= 3; ++device) {
            SCOPED_TRACE(device);
            FakePage page(*m_station, true, &records);
            page.Show();
            ASSERT_TRUE(page.PumpUntilRunEnded());
            EXPECT_EQ(page.m_model.Outcome(), RunOutcome::Success);
            ASSERT_TRUE(page.Pump([&] {
                return page.m_result.has_value() ||
                       (!page.m_notices.empty() &&
                        page.m_notices.back().find(told) != std::string::npos);
            }));
            ASSERT_FALSE(page.m_notices.empty());
            const std::string& notice = page.m_notices.back();
            EXPECT_EQ(notice.rfind(std::string(NOTICE_NEXT_DEVICE) + "\n" + told, 0), 0u) << notice;
            EXPECT_EQ(notice.find(told), notice.rfind(told)) << "once: " << notice;
            if (device < 3) {
                ASSERT_TRUE(page.PumpUntilEnded());
                EXPECT_EQ(page.m_result, PageResult::NextDevice);
            } else {
                page.m_model.OnQuit();
            }
        }
        EXPECT_EQ(
            std::count_if(trace.begin(), trace.end(),
                          [](const std::string& line) { return line.starts_with("records: "); }),
            1);
        EXPECT_GT(recorder.Unwritten(), 0u);
        m_station.reset();
    }
    TraceTo({});
}

}  // namespace
}  // namespace tarv
