// The station window of --gang: a row per place, every device that arrives updated at once,
// failures in their rows, the counters, and a close that asks while runs are going.
#include "app/gang_window.h"

#include <QProgressBar>

#include <gtest/gtest.h>

#include "app_harness.h"
#include "update/messages.h"

namespace tarv {
namespace {

using testing::BoxAnswerer;
using testing::LoadedPackage;
using testing::TestRig;
using testing::WaitFor;

class GangWindow : public ::testing::Test {
  protected:
    void Load(TestRig& rig) { ASSERT_TRUE(LoadPackage(m_package, m_file.Options(rig.clock)).ok()); }

    static QString Cell(const CGangWindow& window, int row, int column) {
        return window.m_table->item(row, column)->text();
    }
    static int Bar(const CGangWindow& window, int row) {
        return static_cast<QProgressBar*>(window.m_table->cellWidget(row, COL_PROGRESS))->value();
    }

    LoadedPackage m_file;
    CUpdatePackage m_package;
};

// Three devices at the start and two that arrive later, one of which refuses the writes: each
// has its row, its versions, its bar and its result, and the counters add them up.
TEST_F(GangWindow, UpdatesEveryDeviceThatArrivesEachInItsRow) {
    TestRig rig;
    Load(rig);
    for (const char* name : {"a", "b", "c"}) {
        rig.AddDevice(name);
    }
    CGangWindow window(rig, m_package, nullptr);
    std::string error;
    ASSERT_TRUE(window.Start(error)) << error;
    window.show();
    ASSERT_TRUE(WaitFor([&] { return window.Gang().Updated() == 3; }));
    ASSERT_EQ(window.m_table->rowCount(), 3);
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(Cell(window, row, COL_PLACE), QStringLiteral("sim-port-%1").arg(row + 1));
        EXPECT_EQ(Cell(window, row, COL_VERSIONS), "P100 / S100 / M100");
        EXPECT_EQ(Bar(window, row), 100);
        EXPECT_EQ(Cell(window, row, COL_RESULT), "success");
    }

    rig.AddDevice("d");
    sim::Faults refuse;
    refuse.refuseWrites = true;
    rig.AddDevice("e").SetFaults(refuse);
    ASSERT_TRUE(WaitFor([&] { return window.Gang().Updated() + window.Gang().Failed() >= 5; }));
    ASSERT_EQ(window.m_table->rowCount(), 5);
    EXPECT_EQ(Cell(window, 3, COL_RESULT), "success");
    EXPECT_TRUE(Cell(window, 4, COL_RESULT).startsWith("failure: "))
        << Cell(window, 4, COL_RESULT).toStdString();
    EXPECT_EQ(window.m_counters->text(),
              QStringLiteral("Updated: 4    Failed: %1").arg(window.Gang().Failed()));
    EXPECT_EQ(window.ExitStatus(), 1);
    // The sound is asked for by a queued call from the run's worker, which the event loop may
    // take after the timer that counted the run.
    EXPECT_TRUE(WaitFor([&] { return window.SoundRequests() >= 4; }));
    EXPECT_EQ(window.SoundRequests(), 4);
}

// Another updater's marker, here a second window: the gang does not start.
TEST_F(GangWindow, ASecondStationRefusesToStart) {
    TestRig rig;
    Load(rig);
    rig.AddDevice("a");
    std::string error;
    {
        CGangWindow first(rig, m_package, nullptr);
        ASSERT_TRUE(first.Start(error)) << error;
        CGangWindow second(rig, m_package, nullptr);
        EXPECT_FALSE(second.Start(error));
        EXPECT_NE(error.find("Another updater is running"), std::string::npos) << error;
    }
    EXPECT_EQ(rig.marker.LiveHolds(), 0) << "let go with the window";
}

// Closing while devices are being written asks first; No leaves the runs going, Yes stops every
// one of them, each then saying so in its row.
TEST_F(GangWindow, ClosingWhileRunsGoAsksFirst) {
    TestRig rig(/*realTime=*/true);
    Load(rig);
    rig.AddDevice("a");
    rig.AddDevice("b");
    CGangWindow window(rig, m_package, nullptr);
    std::string error;
    ASSERT_TRUE(window.Start(error)) << error;
    window.show();
    ASSERT_TRUE(WaitFor([&] { return Bar(window, 0) > 10 && Bar(window, 1) > 10; }));
    {
        const BoxAnswerer no(QMessageBox::No);
        window.close();
        ASSERT_EQ(no.boxes.size(), 1u);
        EXPECT_EQ(no.boxes[0].text, MSG_STOP_QUESTION);
    }
    EXPECT_TRUE(window.isVisible());
    EXPECT_TRUE(window.Gang().Busy());
    {
        const BoxAnswerer yes(QMessageBox::Yes);
        window.close();
    }
    EXPECT_FALSE(window.isVisible());
    EXPECT_FALSE(window.Gang().Busy());
    for (int row = 0; row < 2; ++row) {
        EXPECT_TRUE(Cell(window, row, COL_RESULT).startsWith("stopped"))
            << Cell(window, row, COL_RESULT).toStdString();
    }
    EXPECT_EQ(window.ExitStatus(), 1);
}

}  // namespace
}  // namespace tarv
