// The program's message boxes. Every box carries the display name (the executable's file name
// without its extension) as its caption, is wide enough to show that caption whole, and wraps a
// long path in its text rather than cutting it at the right edge.
#pragma once

#include <QMessageBox>
#include <QWidget>
#include <string_view>

#include "update/progress_page.h"

namespace tarv {

// The box's object name, for tests and accessibility tools.
inline constexpr char MESSAGE_BOX_NAME[] = "message-box";

// Where a line may break: the zero-width space the boxes put after each '/' and '\' of their text,
// since a label wraps only where a break is allowed and a path has no spaces.
inline constexpr char16_t LINE_BREAK_CHANCE = u'\u200B';

// `text` with a chance to break the line after each '/' and '\'.
QString WithLineBreakChances(const QString& text);
// `text` without them: what a box's text says, as the program gave it.
QString WithoutLineBreakChances(QString text);

// A box of the program's.
class CMessageBox : public QMessageBox {
  public:
    CMessageBox(Icon icon, const QString& text, StandardButtons buttons, QWidget* parent);

  protected:
    void showEvent(QShowEvent* event) override;
};

// A Yes/No question that only Yes or No answers: Esc and the close box do nothing, so no stray
// key decides for the user. A stop or a signal still ends it through reject().
class CQuestionBox final : public CMessageBox {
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

// The question before runs are stopped (MSG_STOP_QUESTION), as every window asks it: No is the
// default, and Enter, Esc and the close box answer No, so that only a deliberate Yes stops a
// run. While the box is open `*open` (when given) points at it, so that a signal can close it,
// which answers No. True for Yes.
bool AskStopQuestion(QWidget* parent, QMessageBox** open = nullptr);

}  // namespace tarv
