/*
 * Turns a page template into a Qt dialog. BuildDialog gives the page its font and caption and
 * measures the font's base units. It then walks the controls in template order: MakeControl makes
 * each widget as a child of the page, and the loop names it, places it in pixels and sets whether
 * it takes focus. The object names come from ControlObjectName, which is how FindControl finds a
 * control by its id. CentreOnScreen centres whatever size the page has, so it belongs after
 * BuildDialog has fixed that size.
 */
#include "app/dialog_builder.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

namespace tarv {
namespace {

// The prefix of the object name of a control without an id; "control" is only for a kind value
// outside the enum.
const char* KindName(ControlKind kind) {
    switch (kind) {
        case ControlKind::PushButton:
            return "button";
        case ControlKind::CheckBox:
            return "check";
        case ControlKind::Edit:
            return "edit";
        case ControlKind::Static:
            return "static";
        case ControlKind::GroupBox:
            return "group";
        case ControlKind::Picture:
            return "picture";
        case ControlKind::ProgressBar:
            return "progress";
    }
    return "control";
}

// Every widget is made with `page` as its parent, so the page owns and deletes it.
QWidget* MakeControl(QDialog& page, const ControlTemplate& c, const QPixmap& sidePicture) {
    const QString text = QString::fromUtf8(c.text);
    switch (c.kind) {
        case ControlKind::PushButton: {
            auto* button = new QPushButton(text, &page);
            // Setting both default and auto-default makes Enter press this button.
            button->setDefault((c.style & STYLE_DEFAULT) != 0);
            button->setAutoDefault((c.style & STYLE_DEFAULT) != 0);
            return button;
        }
        case ControlKind::CheckBox:
            return new QCheckBox(text, &page);
        case ControlKind::Edit: {
            if ((c.style & STYLE_MULTI_LINE) == 0) {
                // One line (the Unit field): Enter goes on to the page's default button.
                return new QLineEdit(text, &page);
            }
            // A multi-line edit is read-only only when its template asks for it.
            auto* edit = new QPlainTextEdit(text, &page);
            edit->setReadOnly((c.style & STYLE_READ_ONLY) != 0);
            // Scrolls with the caret keys, shows no scroll bars, wraps nothing.
            edit->setLineWrapMode(QPlainTextEdit::NoWrap);
            edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            // Text can be selected with the keys and the mouse, and Tab moves the focus on rather
            // than typing a tab.
            edit->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
            edit->setTabChangesFocus(true);
            return edit;
        }
        case ControlKind::Static: {
            auto* label = new QLabel(text, &page);
            label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            label->setWordWrap(true);
            return label;
        }
        case ControlKind::GroupBox: {
            auto* group = new QGroupBox(text, &page);
            // A frame drawn around other controls, never in their way.
            group->setAttribute(Qt::WA_TransparentForMouseEvents);
            group->setFocusPolicy(Qt::NoFocus);
            return group;
        }
        case ControlKind::Picture: {
            auto* picture = new QLabel(&page);
            // A null pixmap leaves the label empty, and BuildDialog then gives it the template's
            // size.
            picture->setPixmap(sidePicture);
            picture->setFrameStyle(QFrame::Panel | QFrame::Sunken);
            return picture;
        }
        case ControlKind::ProgressBar: {
            auto* bar = new QProgressBar(&page);
            // The bar shows a percentage, starting at zero, with no text over it.
            bar->setRange(0, 100);
            bar->setValue(0);
            bar->setTextVisible(false);
            return bar;
        }
    }
    return nullptr;
}

}  // namespace

QFont DialogFont() {
    QFont font;
    // Qt tries these families in order and takes the first one that is installed.
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Zen Hei"),
                      QStringLiteral("Noto Sans CJK SC"), QStringLiteral("AR PL UMing CN")});
    font.setPointSize(10);
    font.setWeight(QFont::Normal);
    return font;
}

DialogBaseUnits BaseUnitsOf(const QFont& font) {
    const QFontMetrics metrics(font);
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // The width is the average over 52 letters, rounded half up: letters of 364 px give 364 / 26 =
    // 14 and (14 + 1) / 2 = 7, while 390 px give 15 and (15 + 1) / 2 = 8, which is 7.5 rounded.
    return DialogBaseUnits{(letters / 26 + 1) / 2, metrics.height()};
}

QString ControlName(int id) {
    return QString::number(id);
}

QString ControlObjectName(const ControlTemplate& control, int row) {
    // For an IDC_STATIC picture in row 3 this gives "picture-3". The row is the control's index in
    // the template, so two controls without ids never share a name.
    return control.id == IDC_STATIC ? QStringLiteral("%1-%2").arg(KindName(control.kind)).arg(row)
                                    : ControlName(control.id);
}

void BuildDialog(QDialog& page, const DialogTemplate& dialog, const QPixmap& sidePicture) {
    const QFont font = DialogFont();
    page.setFont(font);
    page.setWindowTitle(QString::fromUtf8(dialog.caption));
    const DialogBaseUnits units = BaseUnitsOf(font);

    // Counts every control, not just those without an id, so it is always the template index.
    int row = 0;
    QWidget* groupBox = nullptr;
    for (const ControlTemplate& c : dialog.controls) {
        QWidget* control = MakeControl(page, c, sidePicture);
        control->setObjectName(ControlObjectName(c, row));
        const PixelRect r = DialogUnitsToPixels(c.x, c.y, c.cx, c.cy, units);
        if (c.kind == ControlKind::Picture && !sidePicture.isNull()) {
            // The bitmap is shown at its real size; the control grows to hold it and its edge.
            const int edge = 2 * static_cast<QLabel*>(control)->frameWidth();
            control->setGeometry(r.x, r.y, sidePicture.width() + edge, sidePicture.height() + edge);
        } else {
            control->setGeometry(r.x, r.y, r.width, r.height);
        }
        // Edits are left out, so both kinds of edit take focus even without STYLE_TAB_STOP.
        if ((c.style & STYLE_TAB_STOP) == 0 && c.kind != ControlKind::Edit) {
            control->setFocusPolicy(Qt::NoFocus);
        }
        if (c.kind == ControlKind::GroupBox) {
            // When there are several group boxes, only the last one is kept here.
            groupBox = control;
        }
        ++row;
    }
    if (groupBox != nullptr) {
        // Children are stacked in the order they were made, so the frame goes to the bottom to
        // keep it from hiding controls made before it.
        groupBox->lower();
    }
    // The page's size comes from the template in dialog units, and the user cannot resize it.
    const PixelRect size = DialogUnitsToPixels(0, 0, dialog.cx, dialog.cy, units);
    page.setFixedSize(size.width, size.height);
}

void CentreOnScreen(QWidget& page) {
    // Falls back to the primary screen for a page that has no screen yet; with no screen at all
    // the page stays where it is.
    const QScreen* screen =
        page.screen() != nullptr ? page.screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr) {
        return;
    }
    // The frame geometry includes the window manager's decorations, and the available geometry
    // leaves out panels, so the whole window is centred in the work area.
    QRect frame = page.frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    page.move(frame.topLeft());
}

}  // namespace tarv
