// The keys a dialog user expects, and how the wizard finds its package when it is given none.
#include <QCloseEvent>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSettings>
#include <filesystem>
#include <optional>

#include <gtest/gtest.h>

#include "app/package_choice.h"
#include "app_harness.h"
#include "link/commands.h"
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

}  // namespace
}  // namespace tarv
