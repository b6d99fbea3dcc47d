#include "app/message_box.h"

#include <QCloseEvent>
#include <QKeyEvent>

#include "package/package.h"

namespace tarv {
namespace {

QString Caption() {
    return QString::fromStdString(GetModuleDisplayName());
}
QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

CQuestionBox::CQuestionBox(const QString& text, QWidget* parent)
    : QMessageBox(QMessageBox::Warning, Caption(), text, QMessageBox::Yes | QMessageBox::No,
                  parent) {
    setObjectName(MESSAGE_BOX_NAME);
}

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
    QMessageBox box(QMessageBox::Warning, Caption(), Text(text), QMessageBox::Ok, parent);
    box.setObjectName(MESSAGE_BOX_NAME);
    box.exec();
    return MessageAnswer::Ok;
}

void ShowPageMessage(QWidget* page, std::string_view text) {
    QMessageBox box(QMessageBox::NoIcon, Caption(), Text(text), QMessageBox::Ok, page);
    box.setObjectName(MESSAGE_BOX_NAME);
    box.exec();
}

}  // namespace tarv
