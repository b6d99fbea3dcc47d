// Continuous mode through the whole page chain: the start routine runs, and a driver plays the
// operator at the pages and the cable.
#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>

#include <gtest/gtest.h>

#include "app_harness.h"
#include "update/messages.h"

namespace tarv {
namespace {

using testing::BoxAnswerer;
using testing::Click;
using testing::LoadedPackage;
using testing::ShownPage;
using testing::TestRig;
using testing::WaitFor;

// Runs the start routine in continuous mode. `onPage` is called on the event loop for each new
// progress page once its run is over and it waits for the next device; it returns false to quit.
class ContinuousRun {
  public:
    explicit ContinuousRun(TestRig& rig) : m_rig(rig) {}

    int Run(const std::function<bool(CProgressDlg& page, int index)>& onPage) {
        CUpdateApp app(m_rig, m_package.Options(m_rig.clock));
        QTimer driver;
        QObject::connect(&driver, &QTimer::timeout, [&] {
            if (CWelcomeDlg* welcome = ShownPage<CWelcomeDlg>()) {
                Click(*welcome, IDOK);
            } else if (CStartDlg* start = ShownPage<CStartDlg>()) {
                start->m_btnContinuous->click();
                Click(*start, IDOK);
            } else if (CProgressDlg* page = ShownPage<CProgressDlg>()) {
                // Pages of the loop may reuse one address: a new page is one not marked yet.
                if (!page->property("seen").toBool()) {
                    page->setProperty("seen", true);
                    ++m_nPages;
                    m_pending = page;
                }
                if (m_pending == page && page->m_btnOtherDevice->isEnabled()) {
                    m_pending = nullptr;
                    if (!onPage(*page, m_nPages - 1)) {
                        page->reject();
                    }
                }
            }
        });
        driver.start(10);
        return app.Run();
    }

    int Pages() const { return m_nPages; }

  private:
    TestRig& m_rig;
    LoadedPackage m_package;
    int m_nPages = 0;
    CProgressDlg* m_pending = nullptr;
};

TEST(ContinuousMode, TheDeviceLeftAttachedIsNotUpdatedAgain) {
    TestRig rig;
    sim::SimulatedDevice& device = rig.AddDevice("first");
    ContinuousRun run(rig);
    const int status = run.Run([&](CProgressDlg& page, int) {
        const int polls = rig.polls;
        WaitFor([&] { return rig.polls >= polls + 6; });
        EXPECT_TRUE(page.isVisible()) << "still waiting";
        EXPECT_FALSE(rig.link.Connected()) << "each poll closes the link again";
        return false;
    });
    EXPECT_EQ(status, 0);
    EXPECT_EQ(run.Pages(), 1);
    EXPECT_EQ(device.Resets(), 1u);
    EXPECT_TRUE(device.InUpdateMode()) << "no finish command in continuous mode";
}

// The operator's swap after the first page's run: the device updated goes, and once the page has
// polled twice without a device the next one is plugged in; the poll takes it from there.
std::function<bool(CProgressDlg&, int)> SwapAfterTheFirstRun(TestRig& rig,
                                                             sim::SimulatedDevice& first,
                                                             sim::SimulatedDevice& second) {
    return [&rig, &first, &second](CProgressDlg&, int index) {
        if (index != 0) {
            return false;
        }
        first.Unplug();
        const int polls = rig.polls;
        WaitFor([&] { return rig.polls >= polls + 2; });
        second.PlugIn();
        return true;
    };
}

TEST(ContinuousMode, AnotherDevicePluggedInAfterTwoEmptyPollsGetsTheNextPage) {
    TestRig rig;
    sim::SimulatedDevice& first = rig.AddDevice("first");
    sim::SimulatedDevice& second = rig.AddDevice("second");
    second.Unplug();
    ContinuousRun run(rig);
    run.Run(SwapAfterTheFirstRun(rig, first, second));
    EXPECT_EQ(run.Pages(), 2);
    EXPECT_EQ(first.Resets(), 1u);
    EXPECT_EQ(second.Resets(), 1u);
    EXPECT_TRUE(second.Violations().empty());
}

// The next device plugged in cannot be had: it is not taken, and the page says why below its
// notice for as long as that lasts, making room for the text above its buttons.
TEST(ContinuousMode, ANextDeviceThatCannotBeHadIsNamedBelowTheNotice) {
    const struct {
        const char* name;
        bool heldElsewhere;  // or else not permitted
        const char* why;
    } cases[] = {
        {"held by another updater", true, "but another updater has it open"},
        {"not permitted", false, "but this user may not open it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestRig rig;
        sim::SimulatedDevice& first = rig.AddDevice("first");
        sim::SimulatedDevice& second = rig.AddDevice("second");
        second.Unplug();
        ContinuousRun run(rig);
        const std::string notice(NOTICE_NEXT_DEVICE);
        std::string whileRefused;
        std::string refusedPath;
        bool clearOfButtons = false;
        std::string afterwards;
        run.Run([&](CProgressDlg& page, int index) {
            if (index > 0) {
                return false;
            }
            first.Unplug();
            int polls = rig.polls;
            WaitFor([&] { return rig.polls >= polls + 3; });
            rig.marker.SetHeldElsewhere(c.heldElsewhere);
            second.SetFaults({.notPermitted = !c.heldElsewhere});
            second.PlugIn();
            polls = rig.polls;
            WaitFor([&] { return rig.polls >= polls + 5; });
            whileRefused = page.m_staticNotice->text().toStdString();
            refusedPath = second.Path();
            clearOfButtons =
                page.m_staticNotice->geometry().bottom() < page.m_btnQuit->geometry().top() &&
                page.m_btnQuit->geometry().bottom() < page.height();
            EXPECT_EQ(second.Resets(), 0u) << "not taken";
            rig.marker.SetHeldElsewhere(false);
            second.SetFaults({});
            polls = rig.polls;
            WaitFor([&] { return rig.polls >= polls + 1; });
            afterwards = page.m_staticNotice->text().toStdString();
            return true;  // the poll takes the device from here
        });
        EXPECT_EQ(
            whileRefused.rfind(notice + "\nThe device is at " + refusedPath + ", " + c.why, 0), 0u)
            << whileRefused;
        EXPECT_TRUE(clearOfButtons) << "the text runs into the buttons";
        EXPECT_EQ(afterwards, notice);
        EXPECT_EQ(run.Pages(), 2);
        EXPECT_EQ(second.Resets(), 1u);
    }
}

TEST(ContinuousMode, ASwapFasterThanTwoPollsIsTakenForTheSameDevice) {
    TestRig rig;
    sim::SimulatedDevice& first = rig.AddDevice("first");
    sim::SimulatedDevice& second = rig.AddDevice("second");
    second.Unplug();
    ContinuousRun run(rig);
    run.Run([&](CProgressDlg& page, int index) {
        if (index > 0) {
            return false;
        }
        first.Unplug();
        second.PlugIn();  // before a poll has seen the bus empty
        const int polls = rig.polls;
        WaitFor([&] { return rig.polls >= polls + 5; });
        EXPECT_EQ(second.Resets(), 0u) << "taken for the old device";
        page.m_btnOtherDevice->click();  // the operator insists
        return true;
    });
    EXPECT_EQ(run.Pages(), 2);
    EXPECT_EQ(second.Resets(), 1u);
}

TEST(ContinuousMode, AFailedRunIsRetriedOnTheDeviceStillAttached) {
    TestRig rig;
    sim::SimulatedDevice& device = rig.AddDevice("flaky");
    device.SetFaults({.unplugAfterReports = 3});  // lost after the address record, once
    BoxAnswerer answerer;
    ContinuousRun run(rig);
    std::vector<std::string> statuses;
    run.Run([&](CProgressDlg& page, int index) {
        statuses.push_back(page.m_staticStatus->text().toStdString());
        if (index == 0) {
            device.PlugIn();
            return true;
        }
        return false;
    });
    EXPECT_EQ(run.Pages(), 2);
    EXPECT_EQ(statuses,
              (std::vector<std::string>{"Updata faile,please connect usb cable to device !",
                                        "Updata success !"}));
}

// Each new page comes up already showing its run's first status, with the bar at its start: the
// page of the next device once showed the template's bare "Progress:" until the run's first
// status came through the page's loop, a flash between two devices.
TEST(ContinuousMode, EachNewPageComesUpWithItsRunsFirstStatus) {
    class OnShow final : public QObject {
      public:
        std::vector<std::pair<std::string, int>> shown;  // the status line and the bar

      protected:
        bool eventFilter(QObject* watched, QEvent* event) override {
            if (auto* page = qobject_cast<CProgressDlg*>(watched);
                page != nullptr && event->type() == QEvent::Show) {
                shown.emplace_back(page->m_staticStatus->text().toStdString(),
                                   page->m_progress->value());
            }
            return false;
        }
    } onShow;
    QCoreApplication::instance()->installEventFilter(&onShow);
    TestRig rig;
    sim::SimulatedDevice& first = rig.AddDevice("first");
    sim::SimulatedDevice& second = rig.AddDevice("second");
    second.Unplug();
    ContinuousRun run(rig);
    run.Run(SwapAfterTheFirstRun(rig, first, second));
    QCoreApplication::instance()->removeEventFilter(&onShow);
    ASSERT_EQ(run.Pages(), 2);
    const std::pair<std::string, int> expected{std::string(STATUS_WAITING_FOR_RESET), 0};
    EXPECT_EQ(onShow.shown, (std::vector<std::pair<std::string, int>>{expected, expected}));
}

}  // namespace
}  // namespace tarv
