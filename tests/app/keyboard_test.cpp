// The keys a dialog user expects, and how the wizard finds its package when it is given none.
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScrollBar>
#include <QSettings>
#include <QTreeView>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include <gtest/gtest.h>

#include "app/gang_window.h"
#include "app/package_choice.h"
#include "app_harness.h"
#include "link/commands.h"
#include "station/run_log.h"
#include "update/messages.h"

namespace tarv {
namespace {

using testing::BoxAnswerer;
using testing::LoadedPackage;
using testing::ShownPage;
using testing::TempDir;
using testing::TestRig;
using testing::WaitFor;

// --- Keys on the pages ---------------------------------------------------------------------------

// Which way a page ended after `keys` (each a key pressed on the widget named), or that it
// stayed: the answer a test reads.
enum class PageEnd { Stayed, Accepted, Rejected };

PageEnd EndOf(QDialog& page) {
    if (page.isVisible()) {
        return PageEnd::Stayed;
    }
    return page.result() == QDialog::Accepted ? PageEnd::Accepted : PageEnd::Rejected;
}

TEST(Keyboard, EnterPressesTheFocusedButtonAndReturnInTheNotesStaysThere) {
    TestRig rig;
    rig.AddDevice("tarv");
    const LoadedPackage package(testing::TypicalPackage(), "Notes\r\n");
    CUpdateApp app(rig, package.Options(rig.clock));
    ASSERT_TRUE(LoadPackage(app.m_package, package.Options(rig.clock)).ok());

    const struct {
        const char* name;
        bool startPage;
        int focus;  // the control that has the focus; 0: as the page opens
        Qt::Key key;
        PageEnd end;
    } cases[] = {
        {"welcome: Return as it opens presses Next", false, 0, Qt::Key_Return, PageEnd::Accepted},
        {"welcome: Enter on Cancel", false, IDCANCEL, Qt::Key_Enter, PageEnd::Rejected},
        {"welcome: Return on Cancel", false, IDCANCEL, Qt::Key_Return, PageEnd::Rejected},
        {"welcome: Return in the notes", false, IDC_NOTES, Qt::Key_Return, PageEnd::Stayed},
        {"welcome: Enter in the notes", false, IDC_NOTES, Qt::Key_Enter, PageEnd::Stayed},
        {"start: Enter as it opens presses Start", true, 0, Qt::Key_Enter, PageEnd::Accepted},
        {"start: Enter on Cancel", true, IDCANCEL, Qt::Key_Enter, PageEnd::Rejected},
        {"start: Return on Start after Cancel had it", true, IDOK, Qt::Key_Return,
         PageEnd::Accepted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<QDialog> page;
        if (c.startPage) {
            page = std::make_unique<CStartDlg>(app);
        } else {
            page = std::make_unique<CWelcomeDlg>(app, "\r\n\r\n\r\nNotes\r\n");
        }
        page->show();
        page->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(page.get()));
        if (c.focus == IDOK) {
            FindControl<QWidget>(*page, IDCANCEL)->setFocus();  // Cancel first, then back
            QCoreApplication::processEvents();
        }
        QWidget* target = c.focus != 0 ? FindControl<QWidget>(*page, c.focus) : page->focusWidget();
        ASSERT_NE(target, nullptr);
        target->setFocus();
        QCoreApplication::processEvents();
        ASSERT_TRUE(target->hasFocus());
        QTest::keyClick(target, c.key);
        EXPECT_EQ(EndOf(*page), c.end);
        rig.link.CloseDevice();  // Start opened it
    }
}

TEST(Keyboard, TheVersionQuestionIsAnsweredByYesOrNoAloneNeverByEscOrTheCloseBox) {
    TestRig rig;
    sim::DeviceConfig config;
    config.name = "current";
    config.programVersion = "P101";  // the package's own versions: the run asks
    config.soundVersion = "S202";
    config.mapVersion = "M303";
    sim::SimulatedDevice& device = rig.transport.AddDevice(config);
    const LoadedPackage package;
    CUpdateApp app(rig, LoadOptions{});
    ASSERT_TRUE(LoadPackage(app.m_package, package.Options(rig.clock)).ok());

    CProgressDlg page(app);
    BoxAnswerer answerer(QMessageBox::No);
    int asked = 0;
    bool stayedOpen = true;
    answerer.onBox = [&](QMessageBox& box) {
        if (box.text().toStdString() != MSG_LATEST_VERSION || ++asked > 1) {
            return true;
        }
        QTest::keyClick(&box, Qt::Key_Escape);
        box.close();  // as the close box does
        QCoreApplication::processEvents();
        stayedOpen = box.isVisible();
        return false;  // asked again on the next poll, and answered No then
    };
    page.show();
    ASSERT_TRUE(WaitFor([&] { return page.Run().m_bFinished.load() != 0; }, 5000));
    EXPECT_GE(asked, 2);
    EXPECT_TRUE(stayedOpen) << "Esc or the close box answered the question";
    EXPECT_EQ(page.Run().Outcome(), RunOutcome::Declined) << "No, pressed, declined it";
    EXPECT_EQ(device.Resets(), 0u);
    page.reject();
}

// --- The stop question
// ----------------------------------------------------------------------------

// A window whose runs the stop question guards, seen as the operator sees it.
class GuardedRuns {
  public:
    virtual ~GuardedRuns() = default;
    // Every run is past its reset: a stop now would leave its device without valid data.
    virtual bool Writing() const = 0;
    // Quit, clicked.
    virtual void Quit() = 0;
    virtual bool StopRequested() const = 0;
    virtual bool Ended() const = 0;
    virtual bool Succeeded() const = 0;
};

// The wizard's progress page, alone or in continuous mode.
class GuardedPage final : public GuardedRuns {
  public:
    GuardedPage(CUpdateApp& app, bool continuous) {
        app.m_bContinuousMode = continuous;
        m_page = std::make_unique<CProgressDlg>(app);
        m_page->show();
    }
    bool Writing() const override { return m_page->Run().m_bResetSent.load(); }
    void Quit() override { QTest::mouseClick(m_page->m_btnQuit, Qt::LeftButton); }
    bool StopRequested() const override {
        return m_page->Run().StopRequested() || !m_page->isVisible();
    }
    bool Ended() const override { return m_page->Run().m_bFinished.load() != 0; }
    bool Succeeded() const override { return m_page->Run().Outcome() == RunOutcome::Success; }

  private:
    std::unique_ptr<CProgressDlg> m_page;
};

// The station window of --gang, with two devices.
class GuardedStation final : public GuardedRuns {
  public:
    GuardedStation(DeviceRig& rig, const CUpdatePackage& package, CRunLog* log)
        : m_window(rig, package, log) {
        std::string error;
        EXPECT_TRUE(m_window.Start(error)) << error;
        m_window.show();
    }
    bool Writing() const override {
        return m_window.m_table->rowCount() == 2 && Bar(0) > 0 && Bar(1) > 0;
    }
    void Quit() override { QTest::mouseClick(m_window.m_btnQuit, Qt::LeftButton); }
    bool StopRequested() const override {
        for (std::size_t place = 0; place < 2; ++place) {
            const CUpdateRun* run = m_window.Gang().RunAt(place);
            if (run != nullptr && run->StopRequested()) {
                return true;
            }
        }
        return !m_window.isVisible();
    }
    bool Ended() const override {
        return m_window.Gang().Updated() + m_window.Gang().Failed() == 2;
    }
    bool Succeeded() const override {
        return m_window.Gang().Updated() == 2 && m_window.Gang().Failed() == 0;
    }

  private:
    int Bar(int row) const {
        return static_cast<QProgressBar*>(m_window.m_table->cellWidget(row, COL_PROGRESS))->value();
    }
    CGangWindow m_window;
};

// Every window that stops runs asks first, and Enter and Esc on the question both answer No: the
// runs go on to their success and nothing is logged as stopped. (The station window once had Yes
// as its default, and Enter stopped every run.)
TEST(StopQuestion, EnterAndEscAnswerNoInEveryWindowThatAsks) {
    enum class Kind { Page, ContinuousPage, Station };
    const struct {
        const char* name;
        Kind kind;
    } windows[] = {
        {"the progress page", Kind::Page},
        {"the progress page in continuous mode", Kind::ContinuousPage},
        {"the station window", Kind::Station},
    };
    for (const auto& w : windows) {
        SCOPED_TRACE(w.name);
        TestRig rig(/*realTime=*/true);
        rig.AddDevice("a");
        if (w.kind == Kind::Station) {
            rig.AddDevice("b");
        }
        const LoadedPackage package;
        CUpdateApp app(rig, LoadOptions{});
        ASSERT_TRUE(LoadPackage(app.m_package, package.Options(rig.clock)).ok());
        const TempDir dir;
        std::string error;
        const std::unique_ptr<CRunLog> log = CRunLog::Open(dir / "runs.log", error);
        ASSERT_NE(log, nullptr) << error;
        app.SetRunLog(log.get());

        std::unique_ptr<GuardedRuns> window;
        if (w.kind == Kind::Station) {
            window = std::make_unique<GuardedStation>(rig, app.m_package, log.get());
        } else {
            window = std::make_unique<GuardedPage>(app, w.kind == Kind::ContinuousPage);
        }
        ASSERT_TRUE(WaitFor([&] { return window->Writing(); }));

        for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
            SCOPED_TRACE(key == Qt::Key_Return ? "Enter" : "Esc");
            std::vector<std::string> asked;
            bool closedByTheKey = false;
            BoxAnswerer answerer;
            answerer.onBox = [&](QMessageBox& box) {
                box.setProperty("answered", true);
                asked.push_back(box.text().toStdString());
                QTest::keyClick(&box, key);
                closedByTheKey = !box.isVisible();
                return false;
            };
            window->Quit();
            ASSERT_EQ(asked, std::vector<std::string>{std::string(MSG_STOP_QUESTION)});
            EXPECT_TRUE(closedByTheKey);
            EXPECT_FALSE(window->StopRequested());
            ASSERT_FALSE(window->Ended()) << "asked too late to tell";
        }
        ASSERT_TRUE(WaitFor([&] { return window->Ended(); }, 30000));
        EXPECT_TRUE(window->Succeeded());
        EXPECT_TRUE(WaitFor([&] {
            std::ifstream in(dir / "runs.log");
            return std::count(std::istreambuf_iterator<char>(in), {}, '\n') ==
                   (w.kind == Kind::Station ? 2 : 1);
        }));
        std::ifstream in(dir / "runs.log");
        for (std::string line; std::getline(in, line);) {
            EXPECT_EQ(nlohmann::json::parse(line)["result"], "success") << line;
        }
        window.reset();
    }
}

// --- Finding the package -------------------------------------------------------------------------

TEST(PackageChoice, BesideTheProgramThenTheCurrentFolderThenNothing) {
    TempDir dir;
    const std::string program = dir / "bin/";
    const std::string here = dir / "here/";
    std::filesystem::create_directories(program);
    std::filesystem::create_directories(here);
    const std::string besideProgram = program + PACKAGE_FILE_NAME;
    const std::string inHere = here + PACKAGE_FILE_NAME;

    EXPECT_EQ(FindPackageNearby(program, here), std::nullopt);
    testing::WriteFile(inHere, std::string_view("x"));
    EXPECT_EQ(FindPackageNearby(program, here), inHere);
    // Something of that name beside the program is taken, even one that will not open: the
    // load then says which file and why, rather than another file being used unasked.
    std::filesystem::create_directory(besideProgram);
    EXPECT_EQ(FindPackageNearby(program, here), besideProgram);

    const LoadOptions options = LoadOptionsFor(inHere);
    EXPECT_EQ(options.packagePath, inHere);
    EXPECT_EQ(options.releaseNotesPath, here + RELEASE_NOTES_FILE_NAME) << "the notes beside it";
}

// The file dialog, answered as a user would: it shows packages, opens where the last package
// was chosen, and Cancel chooses nothing.
class PackageDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QString::fromStdString(m_dir / "config"));
        std::filesystem::create_directories(m_dir / "first");
        std::filesystem::create_directories(m_dir / "second");
        testing::WriteFile(m_dir / "first/TarvUpdate.Bin", std::string_view("a"));
        testing::WriteFile(m_dir / "second/Other.Bin", std::string_view("b"));
    }

    // Runs AskForPackage; `answer` gets the dialog once it shows.
    std::optional<std::string> Ask(const std::function<void(QFileDialog&)>& answer) {
        QTimer::singleShot(0, [&] {
            QFileDialog* dialog = nullptr;
            WaitFor([&] {
                dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                return dialog != nullptr && dialog->isVisible();
            });
            if (dialog != nullptr) {
                m_seenFolder = dialog->directory().absolutePath().toStdString();
                m_seenFilters = dialog->nameFilters();
                answer(*dialog);
            }
        });
        return AskForPackage(nullptr);
    }

    static void Choose(QFileDialog& dialog, const std::string& path) {
        dialog.selectFile(QString::fromStdString(path));
        static_cast<QDialog&>(dialog).accept();  // as the Open button does
    }

    TempDir m_dir;
    std::string m_seenFolder;
    QStringList m_seenFilters;
};

TEST_F(PackageDialog, OffersPackagesRemembersTheFolderAndCancelChoosesNothing) {
    const std::string first = m_dir / "first/TarvUpdate.Bin";
    EXPECT_EQ(Ask([&](QFileDialog& d) { Choose(d, first); }), first);
    ASSERT_EQ(m_seenFilters.size(), 1);
    EXPECT_TRUE(m_seenFilters[0].contains(QStringLiteral("*.Bin")))
        << m_seenFilters[0].toStdString();

    EXPECT_EQ(Ask([](QFileDialog& d) { d.reject(); }), std::nullopt);
    EXPECT_EQ(m_seenFolder, m_dir / "first") << "it opens where the last package was";

    const std::string second = m_dir / "second/Other.Bin";
    EXPECT_EQ(Ask([&](QFileDialog& d) { Choose(d, second); }), second);
    EXPECT_EQ(m_seenFolder, m_dir / "first");
    Ask([](QFileDialog& d) { d.reject(); });
    EXPECT_EQ(m_seenFolder, m_dir / "second");
}

// Every column of the list shows its entries whole (the size and the date were cut in the
// middle: "370...KiB"), and the list needs no scrolling sideways to show them all.
TEST_F(PackageDialog, TheListShowsEveryColumnWhole) {
    const std::string big = m_dir / "first/TarvUpdate.Bin";
    testing::WriteFile(big, std::string(379 * 1024 + 500, 'x'));
    std::vector<std::string> cut;
    Ask([&](QFileDialog& d) {
        auto* list = d.findChild<QTreeView*>(QStringLiteral("treeView"));
        if (list == nullptr) {
            ADD_FAILURE() << "no list in the dialog";
            d.reject();
            return;
        }
        d.setViewMode(QFileDialog::Detail);
        d.setDirectory(QString::fromStdString(m_dir / "first"));
        const auto whole = [&] {
            cut.clear();
            QHeaderView* header = list->header();
            if (list->model() == nullptr || list->model()->rowCount(list->rootIndex()) == 0) {
                cut.push_back("no entries yet");
            }
            for (int column = 0; column < header->count(); ++column) {
                if (!header->isSectionHidden(column) &&
                    header->sectionSize(column) <
                        static_cast<QAbstractItemView*>(list)->sizeHintForColumn(column)) {
                    cut.push_back(
                        list->model()->headerData(column, Qt::Horizontal).toString().toStdString());
                }
            }
            if (list->horizontalScrollBar()->maximum() > 0) {
                cut.push_back("the list scrolls sideways");
            }
            return cut.empty();
        };
        WaitFor(whole, 5000);
        d.reject();
    });
    EXPECT_TRUE(cut.empty()) << ::testing::PrintToString(cut);
}

}  // namespace
}  // namespace tarv
