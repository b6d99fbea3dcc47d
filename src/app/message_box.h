// The program's message boxes. Every box carries the display name (the executable's file name
// without its extension) as its caption.
#pragma once

#include <QMessageBox>
#include <QWidget>
#include <string_view>

#include "base/page.h"

namespace tarv {

// The box's object name, for tests and accessibility tools.
inline constexpr char MESSAGE_BOX_NAME[] = "message-box";

// A Yes/No question that only Yes or No answers: Esc and the close box do nothing, so no stray
// key decides for the user. A stop or a signal still ends it through reject().
class CQuestionBox final : public QMessageBox {
  public:
    CQuestionBox(const QString& text, QWidget* parent);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
};

// The standard box: the text, the buttons, and the warning icon. Waits for the answer; a Yes/No
// box is a CQuestionBox.
MessageAnswer ShowStandardMessage(QWidget* parent, std::string_view text,
                                  MessageButtons buttons = MessageButtons::Ok);

// A box owned by a page, with an OK button and no icon ("No device, ..."). Waits for OK.
void ShowPageMessage(QWidget* page, std::string_view text);

}  // namespace tarv
