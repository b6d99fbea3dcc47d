// How the program's message boxes look: a long path wraps inside the box rather than being cut
// at its right edge, and a box with a short text is still wide enough for its caption.
#include "app/message_box.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QRegularExpression>
#include <QScreen>

#include <gtest/gtest.h>

#include "app_harness.h"
#include "package/package.h"
#include "update/messages.h"

namespace tarv {
namespace {

// A path of about 250 characters, in the system's way or in Windows' way.
std::string LongPath(char separator) {
    std::string path;
    for (int i = 0; path.size() < 230; ++i) {
        path += separator;
        path += "operator-station-folder-" + std::to_string(i);
    }
    return path + separator + "TarvUpdate.Bin";
}

QLabel* TextLabel(QMessageBox& box) {
    return box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
}

// The widest stretch of the label's text that no line may break inside.
int WidestUnbreakable(const QLabel& label) {
    const QFontMetrics metrics(label.font());
    int widest = 0;
    const QRegularExpression breaks(QStringLiteral("[ \\n\\x{200B}]"));
    for (const QString& piece : label.text().split(breaks, Qt::SkipEmptyParts)) {
        widest = std::max(widest, metrics.horizontalAdvance(piece));
    }
    return widest;
}

TEST(MessageBoxLook, ALongPathWrapsInsideTheBox) {
    const std::string texts[] = {
        "The package file " + LongPath('/') + " cannot be opened: No such file or directory",
        "The package file Z:" + LongPath('\\') + " cannot be opened: No such file or directory",
        std::string(MSG_NO_DEVICE) +
            "\nThe device is at /dev/hidraw3, but this user may not open "
            "it." +
            LongPath('/'),
    };
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        CMessageBox box(QMessageBox::Warning, QString::fromStdString(text), QMessageBox::Ok,
                        nullptr);
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        QLabel* label = TextLabel(box);
        ASSERT_NE(label, nullptr);
        EXPECT_LE(box.frameGeometry().width(), screen.width());
        EXPECT_LE(WidestUnbreakable(*label), label->contentsRect().width())
            << "a piece of the path is wider than the box's text";
        EXPECT_GT(label->height(), 2 * label->fontMetrics().height()) << "not wrapped";
        EXPECT_EQ(WithoutLineBreakChances(box.text()).toStdString(), text);
    }
}

// A box's caption is the program's name; with a short text and one button the box was narrower
// than a title bar needs for it, and the caption showed cut in the middle.
TEST(MessageBoxLook, ABoxWithAShortTextIsWideEnoughForItsCaption) {
    QFont titleFont = QApplication::font("QMdiSubWindowTitleBar");
    titleFont.setBold(true);
    const QFontMetrics title(titleFont);
    const QString caption = QString::fromStdString(GetModuleDisplayName());
    // The caption, the window's icon before it and the title bar's buttons after it.
    const int needed = title.horizontalAdvance(caption) + 4 * title.height();
    const struct {
        const char* text;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
    } cases[] = {
        {"Check data faile !", QMessageBox::Warning, QMessageBox::Ok},
        {"OK", QMessageBox::NoIcon, QMessageBox::Ok},
        {"?", QMessageBox::Warning, QMessageBox::Yes | QMessageBox::No},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        CMessageBox box(c.icon, QString::fromUtf8(c.text), c.buttons, nullptr);
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        EXPECT_EQ(box.windowTitle(), caption);
        EXPECT_GE(box.width(), needed);
        // Shown again (its layout made anew by a change of icon), it keeps the room.
        box.hide();
        box.setIcon(QMessageBox::Information);
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
        EXPECT_GE(box.width(), needed);
    }
}

}  // namespace
}  // namespace tarv
