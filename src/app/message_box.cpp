#include "app/message_box.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFontMetrics>
#include <QGridLayout>
#include <QKeyEvent>
#include <QSpacerItem>

#include "package/package.h"
#include "update/messages.h"

namespace tarv {
namespace {

QString Caption() {
    return QString::fromStdString(GetModuleDisplayName());
}
QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Marks the layout that has been given the caption's room (the box makes a new layout when its
// icon or its texts change, and that one has no room yet).
constexpr char CAPTION_ROOM_PROPERTY[] = "tarvCaptionRoom";

// The width the window manager's title bar needs for the caption: the text in the title bar's
// bold font, with the window's icon before it and up to three buttons after it. The box's own
// allowance for the title is too small for most title bars, which then cut the caption short.
int CaptionWidth(const QString& caption) {
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    const QFontMetrics metrics(font);
    return metrics.horizontalAdvance(caption) + 6 * metrics.height();
}

}  // namespace

QString WithLineBreakChances(const QString& text) {
    QString out;
    out.reserve(text.size() + text.size() / 8);
    for (const QChar c : text) {
        out += c;
        if (c == QLatin1Char('/') || c == QLatin1Char('\\')) {
            out += QChar(LINE_BREAK_CHANCE);
        }
    }
    return out;
}

QString WithoutLineBreakChances(QString text) {
    return text.remove(QChar(LINE_BREAK_CHANCE));
}

CMessageBox::CMessageBox(Icon icon, const QString& text, StandardButtons buttons, QWidget* parent)
    : QMessageBox(icon, Caption(), WithLineBreakChances(text), buttons, parent) {
    setObjectName(MESSAGE_BOX_NAME);
}

void CMessageBox::showEvent(QShowEvent* event) {
    // The box sizes itself to its layout as it shows: a row the caption's width makes it wide
    // enough for its caption.
    auto* grid = qobject_cast<QGridLayout*>(layout());
    if (grid != nullptr && !grid->property(CAPTION_ROOM_PROPERTY).toBool()) {
        grid->addItem(new QSpacerItem(CaptionWidth(windowTitle()), 0, QSizePolicy::Minimum,
                                      QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
        grid->setProperty(CAPTION_ROOM_PROPERTY, true);
    }
    QMessageBox::showEvent(event);
}

CQuestionBox::CQuestionBox(const QString& text, QWidget* parent)
    : CMessageBox(QMessageBox::Warning, text, QMessageBox::Yes | QMessageBox::No, parent) {}

void CQuestionBox::keyPressEvent(QKeyEvent* event) {
    if (event->matches(QKeySequence::Cancel)) {
        event->accept();  // taken here, so that the dialog does not reject on it
        return;
    }
    QMessageBox::keyPressEvent(event);
}

void CQuestionBox::closeEvent(QCloseEvent* event) {
    event->ignore();
}

MessageAnswer ShowStandardMessage(QWidget* parent, std::string_view text, MessageButtons buttons) {
    if (buttons == MessageButtons::YesNo) {
        CQuestionBox box(Text(text), parent);
        return box.exec() == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
    }
    CMessageBox box(QMessageBox::Warning, Text(text), QMessageBox::Ok, parent);
    box.exec();
    return MessageAnswer::Ok;
}

void ShowPageMessage(QWidget* page, std::string_view text) {
    CMessageBox box(QMessageBox::NoIcon, Text(text), QMessageBox::Ok, page);
    box.exec();
}

bool AskStopQuestion(QWidget* parent, QMessageBox** open) {
    CMessageBox box(QMessageBox::Warning, Text(MSG_STOP_QUESTION),
                    QMessageBox::Yes | QMessageBox::No, parent);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);  // Esc, and the close box with it
    if (open != nullptr) {
        *open = &box;
    }
    const int pressed = box.exec();
    if (open != nullptr) {
        *open = nullptr;
    }
    return pressed == QMessageBox::Yes;
}

}  // namespace tarv
