/*
 * Drives the updater's welcome, start and progress pages through a TestRig of simulated devices.
 * The checks cover where each control sits by its dialog-unit template, which message boxes appear
 * and what they say, the lines a run writes to its log, and what quitting does mid-run. Each test
 * builds a CUpdateApp on the rig, with the package loaded either by its options or later by
 * LoadPackage, and then builds or runs the pages on that app. A BoxAnswerer records every box that
 * opens while it lives. WaitFor polls a condition while events run, because the run's worker
 * reports back only through atomics and posted events.
 */
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <fstream>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "app_harness.h"
#include "update/messages.h"
#include "station/permission_hint.h"
#include "station/run_log.h"

namespace tarv {
namespace {

using testing::BoxAnswerer;
using testing::Click;
using testing::LoadedPackage;
using testing::ShownPage;
using testing::TestRig;
using testing::WaitFor;

// The lines of a run log, each parsed.
std::vector<nlohmann::json> ReadLog(const std::string& path) {
    // Each line is parsed as a JSON document of its own, so a line that is not JSON throws and
    // fails the test. A log file that does not exist yields an empty vector, because the stream's
    // first getline fails.
    std::vector<nlohmann::json> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(nlohmann::json::parse(line));
    }
    return lines;
}

// --- Geometry ----------------------------------------------------------------------------------

TEST(DialogUnits, ConvertAsTheDialogManagerDoes) {
    // The expected pixels follow x·units.x/4 and y·units.y/8, rounded with halves going up. For
    // the first row: 144·7/4 = 252, 167·14/8 = 292.25 → 292, 50·7/4 = 87.5 → 88 and 14·14/8 = 24.5
    // → 25. The last row shows a single unit rounding up to 2 in both directions.
    const struct {
        int x, y, cx, cy;
        DialogBaseUnits units;
        PixelRect pixels;
    } cases[] = {
        {144, 167, 50, 14, {7, 14}, {252, 292, 88, 25}},  // halves round up
        {0, 0, 267, 191, {7, 14}, {0, 0, 467, 334}},
        {87, 22, 171, 124, {8, 16}, {174, 44, 342, 248}},
        {1, 1, 1, 1, {6, 13}, {2, 2, 2, 2}},
    };
    for (const auto& c : cases) {
        // Only x and y are streamed on a failure, which is enough to tell the rows apart.
        EXPECT_EQ(DialogUnitsToPixels(c.x, c.y, c.cx, c.cy, c.units), c.pixels)
            << c.x << "," << c.y;
    }
}

TEST(DialogGeometry, EveryControlSitsWhereItsDialogUnitsSay) {
    // This blank 136×250 pixmap stands in for the bitmap. The picture control is expected at
    // exactly this size, not at its template's size.
    const QPixmap picture(136, 250);
    // Base units are measured from the dialog font. A zero unit would shrink every expected
    // rectangle to nothing, so it is ruled out before any comparison.
    const DialogBaseUnits units = BaseUnitsOf(DialogFont());
    ASSERT_GT(units.x, 0);
    for (const DialogTemplate* dialog :
         {&WelcomeTemplate(), &StartTemplate(), &ProgressTemplate()}) {
        QDialog page;
        BuildDialog(page, *dialog, picture);
        EXPECT_EQ(page.windowTitle(), "Updata tools V1.2");
        // The page's own size comes from the template's cx and cy, taken from the origin 0,0.
        const PixelRect size = DialogUnitsToPixels(0, 0, dialog->cx, dialog->cy, units);
        EXPECT_EQ(page.size(), QSize(size.width, size.height)) << dialog->id;

        // Only direct children are counted, so widgets nested inside a control do not count. An
        // extra widget or a missing one stops the check of that template.
        ASSERT_EQ(page.findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(),
                  static_cast<qsizetype>(dialog->controls.size()))
            << dialog->id;
        for (std::size_t row = 0; row < dialog->controls.size(); ++row) {
            const ControlTemplate& c = dialog->controls[row];
            // Each control is found by the object name built from its template entry and its row
            // index.
            QWidget* widget = page.findChild<QWidget*>(ControlObjectName(c, static_cast<int>(row)));
            ASSERT_NE(widget, nullptr) << dialog->id << " row " << row;
            const PixelRect r = DialogUnitsToPixels(c.x, c.y, c.cx, c.cy, units);
            // The picture shows its bitmap at its real size, inside its sunken edge.
            const int edge =
                c.kind == ControlKind::Picture ? 2 * static_cast<QLabel*>(widget)->frameWidth() : 0;
            const QRect expected = c.kind == ControlKind::Picture
                                       ? QRect(r.x, r.y, 136 + edge, 250 + edge)
                                       : QRect(r.x, r.y, r.width, r.height);
            EXPECT_EQ(widget->geometry(), expected) << dialog->id << " row " << row;
        }
    }
}

// Only the start template is built here. Its OK button carries the &S mnemonic and is the default
// button; Cancel is not.
TEST(DialogGeometry, MnemonicsAndTabStopsFollowTheTemplates) {
    QDialog page;
    BuildDialog(page, StartTemplate(), QPixmap(136, 250));
    EXPECT_EQ(FindControl<QPushButton>(page, IDOK)->text(), "Start(&S)");
    EXPECT_TRUE(FindControl<QPushButton>(page, IDOK)->isDefault());
    EXPECT_FALSE(FindControl<QPushButton>(page, IDCANCEL)->isDefault());
    // The policy is masked with TabFocus because a policy that also accepts click focus still
    // passes, as long as Tab reaches the check box.
    EXPECT_EQ(FindControl<QWidget>(page, IDC_CONTINUOUS)->focusPolicy() & Qt::TabFocus,
              Qt::TabFocus);
    // The static control is looked up by its object name and must take no focus in any way.
    EXPECT_EQ(page.findChild<QWidget*>("static-4")->focusPolicy(), Qt::NoFocus);
}

// --- The application's start and the welcome page ----------------------------------------------

TEST(Welcome, ShowsTheNotesAndCancelEndsWithoutTouchingTheDevice) {
    TestRig rig;
    sim::SimulatedDevice& device = rig.AddDevice("tarv");
    // The notes are given with CRLF endings, so the check below also covers how line ends are
    // turned into the edit's text.
    const LoadedPackage package(testing::TypicalPackage(), "First line\r\nSecond line\r\n");
    CUpdateApp app(rig, package.Options(rig.clock));

    QString notes;
    bool readOnly = false;
    bool scrollBars = true;
    // A zero-delay shot runs only once app.Run() has started its event loop. It waits for the
    // welcome page, reads it, and clicks Cancel, which is what lets Run() return.
    QTimer::singleShot(0, [&] {
        WaitFor([] { return ShownPage<CWelcomeDlg>() != nullptr; });
        CWelcomeDlg* page = ShownPage<CWelcomeDlg>();
        notes = page->m_editNotes->toPlainText();
        readOnly = page->m_editNotes->isReadOnly();
        // Set when either scroll bar is allowed to show; the test expects neither to be.
        scrollBars = page->m_editNotes->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff ||
                     page->m_editNotes->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
        Click(*page, IDCANCEL);
    });
    EXPECT_EQ(app.Run(), 0);
    // Each CRLF comes out as a single newline, and three empty lines come before the notes.
    EXPECT_EQ(notes, "\n\n\nFirst line\nSecond line\n");
    EXPECT_TRUE(readOnly);
    EXPECT_FALSE(scrollBars);
    // Cancelling on the welcome page never opens the device or asks the transport to open one, and
    // the package's image is emptied by the time Run() returns.
    EXPECT_EQ(device.OpenCount(), 0u);
    EXPECT_TRUE(rig.transport.OpenRequests().empty());
    EXPECT_TRUE(app.m_package.Image().empty()) << "the buffers are released at the end";
}

TEST(Welcome, APackageThatFailsToLoadIsReportedBeforeAnyPageAndEndsWithStatusOne) {
    TestRig rig;
    LoadOptions missing;
    missing.packagePath = "/nonexistent/TarvUpdate.Bin";
    missing.clock = &rig.clock;
    CUpdateApp app(rig, missing);
    BoxAnswerer answerer;
    bool pageShown = false;
    // Each time a box appears, the answerer notes whether a welcome page was already shown.
    // Returning true lets the answerer answer this box.
    answerer.onBox = [&](QMessageBox&) {
        pageShown = pageShown || ShownPage<CWelcomeDlg>() != nullptr;
        return true;
    };
    EXPECT_EQ(app.Run(), EXIT_FATAL);
    ASSERT_EQ(answerer.boxes.size(), 1u);
    // The box's first line is the fixed message. The second line names the file and gives the
    // reason for the failure.
    EXPECT_EQ(answerer.boxes[0].text,
              "Open updata file faile !\nThe package file /nonexistent/TarvUpdate.Bin cannot be "
              "opened: there is no such file.")
        << "which file, and why, on a second line";
    EXPECT_EQ(answerer.boxes[0].caption, GetModuleDisplayName()) << "the executable's name";
    // The caption is the executable's own name, which for this test binary is app_tests.
    EXPECT_EQ(answerer.boxes[0].caption, "app_tests");
    EXPECT_TRUE(answerer.boxes[0].icon);
    EXPECT_FALSE(pageShown);
}

TEST(Welcome, APackageThatFailsItsChecksIsRefusedAsOneThatDoesNotLoad) {
    const struct {
        const char* name;
        testing::PackageWriter writer;
        // With a sidecar, the box text goes on past the message with the digest comparison, so
        // only its start is compared.
        std::string_view message;  // the whole text, or how it starts when there is a sidecar
        std::string sidecar = "";  // the checksum file beside the package, if any
    } cases[] = {
        {"a check byte that does not match",
         testing::TypicalPackage().EditHeader([](PackageHeader& h) { h.SoundCheck ^= 1; }),
         MSG_CHECK_DATA},
        {"a sound under one page",
         testing::TypicalPackage().Sound(testing::PatternBytes(100), 0x40100000, "S001"),
         MSG_SOUND_WRITE},
        {"a sound ending in the block the map starts in",
         testing::TypicalPackage().EditHeader(
             [](PackageHeader& h) { h.Map.FlashAddress = 0x40101800; }),
         MSG_ADDRESS},
        {"bytes that are not the ones its checksum file names", testing::TypicalPackage(),
         MSG_PACKAGE_DAMAGED, std::string(64, '0') + "  TarvUpdate.Bin\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestRig rig;
        sim::SimulatedDevice& device = rig.AddDevice("tarv");
        const LoadedPackage package(c.writer);
        // The sidecar is written as the package path plus .sha256, and only for the case that has
        // one.
        if (!c.sidecar.empty()) {
            testing::WriteFile(package.Path() + ".sha256", std::string_view(c.sidecar));
        }
        CUpdateApp app(rig, package.Options(rig.clock));
        BoxAnswerer answerer;
        // A welcome page that shows is noted and cancelled, so that the test ends either way.
        bool pageShown = false;
        // A timer polls every 10 ms. If a welcome page ever shows, it is noted and cancelled, so
        // that Run() returns even when the check fails to refuse the package.
        QTimer cancel;
        QObject::connect(&cancel, &QTimer::timeout, [&] {
            if (CWelcomeDlg* page = ShownPage<CWelcomeDlg>(); page != nullptr) {
                pageShown = true;
                Click(*page, IDCANCEL);
            }
        });
        cancel.start(10);

        EXPECT_EQ(app.Run(), EXIT_FATAL);
        ASSERT_EQ(answerer.boxes.size(), 1u);
        if (c.sidecar.empty()) {
            EXPECT_EQ(answerer.boxes[0].text, c.message);
        } else {
            // rfind with position 0 can only match at the start, so a result of 0 means the text
            // starts with the expected message.
            EXPECT_EQ(answerer.boxes[0].text.rfind(c.message, 0), 0u) << answerer.boxes[0].text;
            // The sidecar's first 64 characters are its digest, and the box must quote it after
            // the sidecar's file name.
            EXPECT_NE(answerer.boxes[0].text.find("TarvUpdate.Bin.sha256 gives " +
                                                  c.sidecar.substr(0, 64)),
                      std::string::npos)
                << answerer.boxes[0].text;
        }
        EXPECT_EQ(answerer.boxes[0].caption, GetModuleDisplayName());
        EXPECT_TRUE(answerer.boxes[0].icon);
        EXPECT_FALSE(pageShown);
        // A refused package ends the run before any device is opened, and the package buffers are
        // released.
        EXPECT_EQ(device.OpenCount(), 0u);
        EXPECT_TRUE(app.m_package.Image().empty()) << "the buffers are released";
    }
}

// --- The start page ----------------------------------------------------------------------------

class StartPage : public ::testing::Test {
  protected:
    // The members are initialised in the order they are declared, so m_app is built from a rig and
    // a package that already exist.
    TestRig m_rig;
    LoadedPackage m_package;
    CUpdateApp m_app{m_rig, m_package.Options(m_rig.clock)};
};

// Each click on OK with no device attached gives its own box. The page stays up and its result
// stays 0 rather than Accepted.
TEST_F(StartPage, WithoutADeviceSaysSoEachTimeAndStays) {
    CStartDlg page(m_app);
    page.show();
    BoxAnswerer answerer;
    Click(page, IDOK);
    Click(page, IDOK);
    ASSERT_EQ(answerer.boxes.size(), 2u);
    for (const auto& box : answerer.boxes) {
        EXPECT_EQ(box.text, "No device, please connect usb cable to device !");
        // Boxes raised by the app carry an icon, while this one, raised by the start page, has
        // none.
        EXPECT_FALSE(box.icon) << "the page's own box has no icon";
        EXPECT_EQ(box.caption, GetModuleDisplayName());
    }
    EXPECT_TRUE(page.isVisible());
    EXPECT_EQ(page.result(), 0);
}

// A device that another process holds is reported like a missing one, but with a second line
// naming its path. Once it is released, the same click accepts the page.
TEST_F(StartPage, ADeviceHeldByAnotherProcessCountsAsNoneAndSaysWhoHasIt) {
    const sim::SimulatedDevice& device = m_rig.AddDevice("tarv");
    m_rig.marker.SetHeldElsewhere(true);
    CStartDlg page(m_app);
    page.show();
    BoxAnswerer answerer;
    Click(page, IDOK);
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].text,
              "No device, please connect usb cable to device !\nThe device is at " + device.Path() +
                  ", but another updater has it open. Let that one finish or close it, then try "
                  "again.");

    m_rig.marker.SetHeldElsewhere(false);
    Click(page, IDOK);
    EXPECT_EQ(page.result(), QDialog::Accepted);
    EXPECT_TRUE(m_rig.link.Connected()) << "discovery's link stays open for the run";
}

TEST_F(StartPage, ADeviceThatMayNotBeOpenedAddsTheHintAsASecondLine) {
    sim::SimulatedDevice& device = m_rig.AddDevice("tarv");
    // With permission refused, the second line names the path and then gives the platform's remedy
    // text.
    device.SetFaults(sim::Faults{.notPermitted = true});
    CStartDlg page(m_app);
    page.show();
    BoxAnswerer answerer;
    Click(page, IDOK);
    ASSERT_EQ(answerer.boxes.size(), 1u);
    const std::string& text = answerer.boxes[0].text;
    EXPECT_EQ(text, "No device, please connect usb cable to device !\nThe device is at " +
                        device.Path() + ", but this user may not open it. " +
                        platform::DeviceAccessRemedy());
    EXPECT_EQ(page.result(), 0);
}

// Each click flips m_bContinuousMode at once, without waiting for the page to close, and Space on
// the focused box does the same.
TEST_F(StartPage, TheCheckBoxSetsContinuousModeAsItStandsAtStart) {
    CStartDlg page(m_app);
    page.show();
    page.m_btnContinuous->click();
    EXPECT_TRUE(m_app.m_bContinuousMode);
    page.m_btnContinuous->click();
    EXPECT_FALSE(m_app.m_bContinuousMode);
    QTest::keyClick(page.m_btnContinuous, Qt::Key_Space);
    EXPECT_TRUE(m_app.m_bContinuousMode) << "the keyboard toggles it too";
}

// --- The progress page -------------------------------------------------------------------------

class ProgressPage : public ::testing::Test {
  protected:
    void Load(const testing::PackageWriter& writer = testing::TypicalPackage()) {
        m_packageFile = std::make_unique<LoadedPackage>(writer);
        // An ASSERT inside this helper ends only the helper. The test still goes on after a failed
        // load.
        ASSERT_TRUE(LoadPackage(m_app->m_package, m_packageFile->Options(m_rig.clock)).ok());
    }
    void SetUp() override {
        // The app is built with empty options so that construction loads nothing. Load() then puts
        // the package into m_app->m_package.
        m_app = std::make_unique<CUpdateApp>(m_rig, LoadOptions{});
        Load();
    }
    // m_bFinished is an atomic that the run's worker sets, so reading it from the test thread
    // needs no lock.
    static bool Finished(CProgressDlg& page) { return page.Run().m_bFinished.load() != 0; }

    TestRig m_rig;
    std::unique_ptr<LoadedPackage> m_packageFile;
    // Members are destroyed in reverse order, so the app goes before the package file and the rig.
    std::unique_ptr<CUpdateApp> m_app;
};

TEST_F(ProgressPage, AFullRunEndsInSuccessWithTheBarAtOneHundredAndOneSound) {
    sim::SimulatedDevice& device = m_rig.AddDevice("tarv");
    CProgressDlg page(*m_app);
    page.show();
    // The wait ends only once the run has finished and asked for its sound. The 20 ms wait that
    // follows lets queued progress posts arrive before the bar is read.
    ASSERT_TRUE(WaitFor([&] { return Finished(page) && page.SoundRequests() > 0; }));
    QTest::qWait(20);

    EXPECT_EQ(page.m_staticStatus->text(), "Updata success !");
    EXPECT_EQ(page.m_progress->value(), 100) << "the records' posts after the 100 never lower it";
    EXPECT_EQ(page.SoundRequests(), 1);
    // Outside continuous mode the Other Device button stays hidden from start to end.
    EXPECT_TRUE(page.m_btnOtherDevice->isHidden()) << "not continuous: never shown";
    EXPECT_EQ(FindControl<QLabel>(page, IDC_FLASH_LINE)->text(), "");
    EXPECT_TRUE(device.Violations().empty());
    EXPECT_FALSE(device.InUpdateMode()) << "finished";
}

TEST_F(ProgressPage, AFailedRunShowsItsMessageThenTheFailureLine) {
    sim::SimulatedDevice& device = m_rig.AddDevice("tarv");
    // After the reset the device never comes back, so the run fails on reconnecting. The box with
    // the message comes first, then the status line.
    device.SetFaults({.stayAwayAfterReset = true});
    BoxAnswerer answerer;
    CProgressDlg page(*m_app);
    page.show();
    ASSERT_TRUE(WaitFor([&] { return Finished(page); }));
    QTest::qWait(20);
    EXPECT_EQ(page.m_staticStatus->text(), "Updata faile,please connect usb cable to device !");
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].text,
              "Connect to device faile,please connect usb cable to device !");
    EXPECT_TRUE(answerer.boxes[0].icon);
    EXPECT_EQ(page.SoundRequests(), 0);
}

TEST_F(ProgressPage, EachRunLeavesOneLineInTheLogAtItsEnd) {
    const testing::TempDir dir;
    // The log is opened here and handed to the app, and each call of lines() reads the file again
    // from disk.
    const std::string path = dir / "line.log";
    std::string error;
    const std::unique_ptr<CRunLog> log = CRunLog::Open(path, error);
    ASSERT_NE(log, nullptr) << error;
    m_app->SetRunLog(log.get());
    const auto lines = [&path] { return ReadLog(path); };

    sim::SimulatedDevice& device = m_rig.AddDevice("tarv");
    // The same device and log serve one good run and then one failing run. The line count is taken
    // before each run, so each run is checked on its own line.
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "a failed run" : "a whole run");
        device.SetFaults({.stayAwayAfterReset = fails});
        ASSERT_EQ(m_rig.link.OpenDevice(), 1);  // as the start page's discovery leaves it
        const std::string devicePath = device.Path();
        BoxAnswerer answerer;
        const std::size_t before = lines().size();
        {
            CProgressDlg page(*m_app);
            page.show();
            // The line appears by the time the run ends. The page is then kept past
            // RUN_END_PERIOD_MS and destroyed at the end of this block, so a second line from the
            // timer or from the page closing would show in the count.
            ASSERT_TRUE(WaitFor([&] { return lines().size() == before + 1; }));
            ASSERT_TRUE(WaitFor([&] { return Finished(page); }));
            QTest::qWait(RUN_END_PERIOD_MS + 100);  // the run-end timer has come and gone
        }
        const auto found = lines();
        ASSERT_EQ(found.size(), before + 1) << "one line, not another as the page goes";
        const nlohmann::json& line = found.back();
        EXPECT_EQ(line["device"], devicePath);
        EXPECT_EQ(line["result"], fails ? "failure" : "success");
        EXPECT_EQ(line["message"],
                  fails ? nlohmann::json(std::string(MSG_RECONNECT)) : nlohmann::json(nullptr));
        EXPECT_EQ(line["packageVersions"]["program"], "P101");
    }
}

// The line of a failed run is written as it fails, before its box waits for the user, and its
// duration is the run's own. The box is left open a while before it is answered.
TEST(WizardLog, AFailuresLineIsWrittenBeforeItsBoxWaitsAndLeavesTheWaitOut) {
    // The failure's box is held open this long, so that a run duration that counted the wait would
    // stand out.
    constexpr int BOX_OPEN_MS = 1500;
    const struct {
        const char* name;
        bool plugged;
        sim::Faults faults;
    } cases[] = {
        {"no device: the reset fails", false, {}},
        {"unplugged in the writes", true, {.unplugAfterReports = 12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // On the real clock, durations and the box's open time are wall-clock milliseconds.
        TestRig rig(/*realTime=*/true);
        sim::SimulatedDevice& device = rig.AddDevice("tarv");
        device.SetFaults(c.faults);
        if (!c.plugged) {
            device.Unplug();
        }
        const LoadedPackage package;
        CUpdateApp app(rig, LoadOptions{});
        ASSERT_TRUE(LoadPackage(app.m_package, package.Options(rig.clock)).ok());
        const testing::TempDir dir;
        const std::string path = dir / "runs.log";
        std::string error;
        const std::unique_ptr<CRunLog> log = CRunLog::Open(path, error);
        ASSERT_NE(log, nullptr) << error;
        app.SetRunLog(log.get());

        std::vector<nlohmann::json> linesAtBox;
        std::string boxText;
        QElapsedTimer sinceStart;
        qint64 boxShownAtMs = -1;
        QElapsedTimer open;
        BoxAnswerer answerer;
        // The first call records the moment, the box's text and the log as it stands while the box
        // is open. Later calls only check the time, and the box is answered once a call finds it
        // has been open for 1500 ms.
        answerer.onBox = [&](QMessageBox& box) {
            if (!open.isValid()) {
                open.start();
                boxShownAtMs = sinceStart.elapsed();
                boxText = box.text().toStdString();
                linesAtBox = ReadLog(path);
            }
            return open.elapsed() >= BOX_OPEN_MS;
        };
        {
            sinceStart.start();
            CProgressDlg page(app);
            page.show();
            // This wait gets up to 30000 ms, because the failing run and the held box both take
            // real time.
            ASSERT_TRUE(WaitFor([&] { return page.Run().m_bFinished.load() != 0; }, 30000));
            QTest::qWait(RUN_END_PERIOD_MS + 100);  // past the run-end timer, which logs otherwise
        }
        ASSERT_EQ(linesAtBox.size(), 1u) << "written before the box was answered";
        EXPECT_EQ(linesAtBox[0]["result"], "failure");
        EXPECT_EQ(linesAtBox[0]["message"], boxText);
        // The box is open at least 1500 ms. If it appears 300 ms after the start, the line's
        // duration must be at most 300, not 1800 or more.
        EXPECT_LE(linesAtBox[0]["durationMs"].get<qint64>(), boxShownAtMs)
            << "the time the box stood open is not the run's";
        // The log at the end must be identical to the snapshot taken while the box was open, so no
        // line was added afterwards.
        EXPECT_EQ(ReadLog(path), linesAtBox) << "one line for the run, not another at its end";
    }
}

TEST(WizardLog, ALineThatCannotBeWrittenIsSaidAndEndsTheWizardWithStatusOne) {
    std::string error;
    // Every write to /dev/full fails with "No space left on device". Where it cannot be opened,
    // the test is skipped.
    const std::unique_ptr<CRunLog> log = CRunLog::Open("/dev/full", error);
    if (log == nullptr) {
        GTEST_SKIP() << "no /dev/full here: " << error;
    }
    TestRig rig;
    rig.AddDevice("tarv");
    const LoadedPackage package;
    CUpdateApp app(rig, package.Options(rig.clock));
    app.SetRunLog(log.get());
    BoxAnswerer answerer;
    // The callback is run for the progress page while the wizard runs. Quit is clicked only once
    // the run has finished and Quit takes focus again, which other tests show happens after the
    // run's end.
    const int status = testing::RunWizard(app, [](CProgressDlg& page) {
        if (page.Run().m_bFinished.load() != 0 && page.m_btnQuit->focusPolicy() != Qt::NoFocus) {
            page.m_btnQuit->click();  // the run is over and its line was tried
        }
    });
    // The failed log write is reported in a single box with an icon, and it ends the wizard with
    // EXIT_FATAL.
    EXPECT_EQ(status, EXIT_FATAL);
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(
        answerer.boxes[0].text,
        "This run is not in the log: cannot write the log /dev/full: No space left on device");
    EXPECT_TRUE(answerer.boxes[0].icon);
}

TEST_F(ProgressPage, QueuedProgressEventsAllShowTheLatestPercentage) {
    m_rig.AddDevice("tarv");
    CProgressDlg page(*m_app);
    // The page is never shown. Only the run is waited for, so the posts below are the only
    // progress events still pending.
    ASSERT_TRUE(WaitFor([&] { return Finished(page); }));
    QTest::qWait(20);
    for (const int percent : {42, 57}) {
        // A WM_UPDATE_PROGRESS event carries no value. Each one makes the page read m_nPercent, so
        // three queued posts after a store of 42 all show 42, and the round for 57 then overrides
        // it.
        page.Run().m_nPercent.store(percent);
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::postEvent(&page, new QEvent(WM_UPDATE_PROGRESS));
        }
        QCoreApplication::processEvents();
        EXPECT_EQ(page.m_progress->value(), percent);
    }
}

TEST_F(ProgressPage, EnterNeverClosesThePage) {
    m_rig.AddDevice("tarv");
    CProgressDlg page(*m_app);
    page.show();
    ASSERT_TRUE(WaitFor([&] { return Finished(page); }));
    // Return and Enter both go to the page after the run has finished, and neither closes it.
    QTest::keyClick(&page, Qt::Key_Return);
    QTest::keyClick(&page, Qt::Key_Enter);
    EXPECT_TRUE(page.isVisible());
}

TEST_F(ProgressPage, InContinuousModeOtherDeviceIsGreyedDuringTheRunThenOffered) {
    m_rig.AddDevice("tarv");
    m_app->m_bContinuousMode = true;
    CProgressDlg page(*m_app);
    // In continuous mode the button exists and shows from construction, but stays disabled until
    // the run has ended.
    EXPECT_FALSE(page.m_btnOtherDevice->isHidden());
    EXPECT_FALSE(page.m_btnOtherDevice->isEnabled());
    page.show();
    ASSERT_TRUE(WaitFor([&] { return page.m_btnOtherDevice->isEnabled(); }));
    EXPECT_EQ(page.m_staticNotice->text(),
              "If you need to continue, please connect the USB cable to the new machine !");
    // All of it shows, above the buttons.
    const QLabel& notice = *page.m_staticNotice;
    // heightForWidth gives the height the wrapped notice needs at its current width. A label
    // shorter than that would cut off its last lines.
    EXPECT_GE(notice.height(), notice.heightForWidth(notice.width()));
    EXPECT_LT(notice.geometry().bottom(), page.m_btnOtherDevice->geometry().top());
    // Exactly one run has been reported as ended by the time the button is offered.
    EXPECT_EQ(m_rig.runsEnded, 1);
}

TEST_F(ProgressPage, OtherDeviceWithoutADeviceSaysSoAndWithOneStartsTheNextRun) {
    sim::SimulatedDevice& device = m_rig.AddDevice("tarv");
    m_app->m_bContinuousMode = true;
    CProgressDlg page(*m_app);
    page.show();
    ASSERT_TRUE(WaitFor([&] { return page.m_btnOtherDevice->isEnabled(); }));

    // With the device unplugged, Other Device gives the no-device box and keeps the page. Plugged
    // back in, the same button ends the page with RESULT_NEXT_DEVICE.
    device.Unplug();
    BoxAnswerer answerer;
    page.m_btnOtherDevice->click();
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_EQ(answerer.boxes[0].text, "No device, please connect usb cable to device !");
    EXPECT_TRUE(page.isVisible());

    device.PlugIn();
    page.m_btnOtherDevice->click();
    EXPECT_EQ(page.result(), CProgressDlg::RESULT_NEXT_DEVICE);
}

// --- Quitting during a run ---------------------------------------------------------------------

// Quit at several points of a run on the real clock, the stop question answered Yes. Before the
// reset (held up by a late answer to the query) nothing is asked.
TEST(QuitDuringARun, EndsCleanlyWithTheLinkClosedAtEveryPoint) {
    // Each point gives when Quit is pressed, how late the device answers its query, and whether
    // the reset has gone out by then and the stop question is expected.
    const struct {
        int afterMs;
        std::uint32_t queryLateMs;
        bool asked;
    } points[] = {
        {0, 1000, false},   // the worker just started
        {50, 1000, false},  // waiting for the query's answer
        {400, 0, true},     // the wait after the reset
        {1200, 0, true},    // the device away after the reset
    };
    for (const auto& point : points) {
        SCOPED_TRACE(point.afterMs);
        TestRig rig(/*realTime=*/true);
        sim::SimulatedDevice& device = rig.AddDevice("tarv");
        // A 1000 ms late answer keeps the run before its reset at 0 and at 50 ms, which is why no
        // question is asked at those points.
        device.SetFaults({.answerLateMs = point.queryLateMs});
        const LoadedPackage package;
        CUpdateApp app(rig, LoadOptions{});
        ASSERT_TRUE(LoadPackage(app.m_package, package.Options(rig.clock)).ok());
        // Every box gets Yes, so a stop question that appears stops the run.
        BoxAnswerer answerer(QMessageBox::Yes);
        CProgressDlg page(app);
        page.show();
        QTest::qWait(point.afterMs);
        EXPECT_EQ(page.Run().m_bFinished.load(), 0) << "still running";
        EXPECT_EQ(page.Run().m_bResetSent.load(), point.asked);
        // reject() is the path that Quit and Esc lead to. A quit before the reset stops the run
        // without asking.
        page.reject();
        ASSERT_TRUE(WaitFor([&] { return !page.isVisible(); }, 5000));
        EXPECT_EQ(page.result(), QDialog::Rejected);
        EXPECT_EQ(page.Run().Outcome(), RunOutcome::Stopped);
        EXPECT_EQ(page.m_staticStatus->text().toStdString(), STATUS_STOPPED);
        // The device sees exactly one reset when the quit came after the reset went out, and none
        // when it came before.
        EXPECT_EQ(device.Resets(), point.asked ? 1u : 0u);
        EXPECT_EQ(device.LiveConnections(), 0u);
        // The rig's link is closed too, whatever point the run was stopped at.
        EXPECT_FALSE(rig.link.Connected());
        // The question, when asked, is the only box: a stopped run says nothing more.
        std::vector<std::string> texts;
        for (const auto& box : answerer.boxes) {
            texts.push_back(box.text);
        }
        // Compared as a whole list, so any failure box the stopped run raised would show up as an
        // extra entry.
        EXPECT_EQ(texts, point.asked ? std::vector<std::string>{std::string(MSG_STOP_QUESTION)}
                                     : std::vector<std::string>{});
    }
}

// A run past its reset, on the real clock: the device at a real device's pace.
class RunPastItsReset : public ::testing::Test {
  protected:
    void SetUp() override {
        // The app is built with empty options, so the package is loaded here before any page
        // starts.
        ASSERT_TRUE(LoadPackage(m_app.m_package, m_package.Options(m_rig.clock)).ok());
    }
    void StartPage() {
        m_page = std::make_unique<CProgressDlg>(m_app);
        m_page->show();
        // StartPage returns only once the reset has gone out, so every test in this fixture quits
        // or types while the run is past it.
        ASSERT_TRUE(WaitFor([&] { return m_page->Run().m_bResetSent.load(); }));
    }
    bool Running() const { return m_page->Run().m_bFinished.load() == 0; }

    TestRig m_rig{/*realTime=*/true};
    // The reference is bound to a device that m_rig creates, so m_rig has to be declared, and
    // therefore built, before it.
    sim::SimulatedDevice& m_device = m_rig.AddDevice("tarv");
    LoadedPackage m_package;
    CUpdateApp m_app{m_rig, LoadOptions{}};
    std::unique_ptr<CProgressDlg> m_page;
};

TEST_F(RunPastItsReset, NoKeyStopsItAndQuitIsNeitherFocusedNorDefault) {
    StartPage();
    BoxAnswerer answerer;
    // While the run goes on, Quit is not focused and is neither default nor auto-default, so no
    // key can trigger it by accident.
    EXPECT_NE(m_page->focusWidget(), m_page->m_btnQuit);
    EXPECT_FALSE(m_page->m_btnQuit->isDefault());
    EXPECT_FALSE(m_page->m_btnQuit->autoDefault());
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        // Keys go to the focused widget, or to the page when nothing has focus.
        QWidget* target = m_page->focusWidget() != nullptr ? m_page->focusWidget() : m_page.get();
        QTest::keyClick(target, key);
    }
    // No question was asked and the run goes on, so none of the three keys reached a quit path.
    EXPECT_TRUE(answerer.boxes.empty());
    EXPECT_TRUE(Running());
    EXPECT_FALSE(m_page->Run().StopRequested());
    // Once the run is over Quit has the focus again, as the only way on.
    ASSERT_TRUE(WaitFor([&] { return m_page->focusWidget() == m_page->m_btnQuit; }));
    EXPECT_EQ(m_page->Run().Outcome(), RunOutcome::Success);
}

TEST_F(RunPastItsReset, QuitEscAndTheCloseBoxAskAndNoLeavesTheRunGoing) {
    StartPage();
    // The operator's answer to each question: Enter and Esc both say No, as does the No button.
    std::vector<std::string> questions;
    int asked = 0;
    BoxAnswerer answerer;
    // The answerer answers each box itself and then returns false. Return and Escape count as No
    // only because No is both the default and the escape button, which is checked first.
    answerer.onBox = [&](QMessageBox& box) {
        questions.push_back(box.text().toStdString());
        EXPECT_EQ(box.defaultButton(), box.button(QMessageBox::No));
        EXPECT_EQ(box.escapeButton(), box.button(QMessageBox::No));
        EXPECT_EQ(box.windowTitle().toStdString(), GetModuleDisplayName());
        box.setProperty("answered", true);
        // The call count chooses the answer: Return for the first question, Escape for the second,
        // and the No button from the third on.
        switch (asked++) {
            case 0:
                QTest::keyClick(&box, Qt::Key_Return);
                break;
            case 1:
                QTest::keyClick(&box, Qt::Key_Escape);
                break;
            default:
                box.button(QMessageBox::No)->click();
                break;
        }
        return false;
    };
    const std::pair<const char*, std::function<void()>> ways[] = {
        {"Quit", [&] { QTest::mouseClick(m_page->m_btnQuit, Qt::LeftButton); }},
        {"Esc", [&] { QTest::keyClick(m_page.get(), Qt::Key_Escape); }},
        {"the close box", [&] { m_page->close(); }},
    };
    for (const auto& [name, quit] : ways) {
        SCOPED_TRACE(name);
        const std::size_t before = questions.size();
        quit();
        // Each way of quitting asks exactly once before anything else happens, and after No the
        // page stays up with no stop requested.
        ASSERT_EQ(questions.size(), before + 1) << "asked first";
        EXPECT_EQ(questions.back(), MSG_STOP_QUESTION);
        EXPECT_TRUE(m_page->isVisible());
        EXPECT_FALSE(m_page->Run().StopRequested());
    }
    // After three No answers the run still ends in success and sends its finish command, and the
    // device records no protocol violations.
    ASSERT_TRUE(WaitFor([&] { return !Running(); }));
    EXPECT_EQ(m_page->Run().Outcome(), RunOutcome::Success);
    EXPECT_EQ(m_page->m_staticStatus->text().toStdString(), STATUS_SUCCESS);
    EXPECT_TRUE(m_device.Violations().empty());
    EXPECT_FALSE(m_device.InUpdateMode()) << "the run went on to its finish command";
}

TEST_F(RunPastItsReset, YesStopsItAndThePageSaysSoUntilItCloses) {
    StartPage();
    BoxAnswerer answerer(QMessageBox::Yes);
    // Esc with the answer Yes requests the stop. The page then closes by itself within 5000 ms and
    // shows the stopped status, not the cable failure line.
    QTest::keyClick(m_page.get(), Qt::Key_Escape);
    ASSERT_EQ(answerer.boxes.size(), 1u);
    EXPECT_TRUE(m_page->Run().StopRequested());
    ASSERT_TRUE(WaitFor([&] { return !m_page->isVisible(); }, 5000));
    EXPECT_EQ(m_page->Run().Outcome(), RunOutcome::Stopped);
    EXPECT_EQ(m_page->m_staticStatus->text().toStdString(), STATUS_STOPPED)
        << "not the cable's failure line";
    EXPECT_EQ(m_device.LiveConnections(), 0u);
    EXPECT_EQ(answerer.boxes.size(), 1u) << "nothing more from the stopped run";
}

TEST(QuitDuringARun, AStoppedLastRunEndsTheWizardWithStatusOneAndAStoppedLine) {
    TestRig rig(/*realTime=*/true);
    sim::SimulatedDevice& device = rig.AddDevice("tarv");
    const LoadedPackage package;
    CUpdateApp app(rig, package.Options(rig.clock));
    const testing::TempDir dir;
    std::string error;
    const std::unique_ptr<CRunLog> log = CRunLog::Open(dir / "runs.log", error);
    ASSERT_NE(log, nullptr) << error;
    app.SetRunLog(log.get());

    BoxAnswerer answerer(QMessageBox::Yes);
    bool quit = false;
    const int status = testing::RunWizard(app, [&](CProgressDlg& page) {
        // The quit flag makes the click happen once, on the first call after the reset has gone
        // out.
        if (!quit && page.Run().m_bResetSent.load()) {
            quit = true;
            page.m_btnQuit->click();
        }
    });
    EXPECT_TRUE(quit);
    // A stopped last run ends the wizard with EXIT_FATAL and logs a single line with the result
    // "stopped".
    EXPECT_EQ(status, EXIT_FATAL);
    const std::vector<nlohmann::json> lines = ReadLog(dir / "runs.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["result"], "stopped");
    EXPECT_EQ(lines[0]["message"], std::string(MSG_STOPPED));
    EXPECT_EQ(device.LiveConnections(), 0u);
}

TEST(QuitDuringARun, ClosesTheRunsOpenMessageBoxToo) {
    TestRig rig;
    sim::SimulatedDevice& device = rig.AddDevice("tarv");
    // The device already has the package's versions: the run asks, and waits.
    const LoadedPackage package;
    CUpdateApp app(rig, LoadOptions{});
    ASSERT_TRUE(LoadPackage(app.m_package, package.Options(rig.clock)).ok());
    sim::DeviceConfig config;
    config.name = "current";
    config.programVersion = "P101";
    config.soundVersion = "S202";
    config.mapVersion = "M303";
    // The first device is unplugged and a second one, already at the package's versions, is added,
    // so the run reaches the latest-version question.
    device.Unplug();
    sim::SimulatedDevice& current = rig.transport.AddDevice(config);

    CProgressDlg page(app);
    BoxAnswerer answerer;
    bool sawQuestion = false;
    answerer.onBox = [&](QMessageBox& box) {
        if (!sawQuestion && box.text().toStdString() == MSG_LATEST_VERSION) {
            sawQuestion = true;
            // A zero-delay shot with the page as its context runs from the event loop while the
            // question is still open. If the page is destroyed first, Qt drops the call.
            QTimer::singleShot(0, &page, [&page] { page.reject(); });  // Quit while it is open
        }
        return false;  // leave it to the page
    };
    page.show();
    // The page has to close even with the question still open. The device that was found is left
    // unconnected and is never reset.
    ASSERT_TRUE(WaitFor([&] { return !page.isVisible(); }, 5000));
    EXPECT_TRUE(sawQuestion);
    EXPECT_EQ(page.result(), QDialog::Rejected);
    EXPECT_NE(page.Run().Outcome(), RunOutcome::Success);
    EXPECT_EQ(current.LiveConnections(), 0u);
    EXPECT_EQ(current.Resets(), 0u) << "nothing rewritten";
}

}  // namespace
}  // namespace tarv
