#include "app/pages.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/dialog_builder.h"
#include "app/message_box.h"
#include "app/update_app.h"
#include "package/package.h"
#include "update/messages.h"

namespace tarv {
namespace {

QString Text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Enter and Return press the push button that has the focus, as in any dialog, and the page's
// default button (Next, Start) when the focus is elsewhere.
void PressFocusedButtonOnEnter(QDialog& page) {
    for (QPushButton* button : page.findChildren<QPushButton*>()) {
        button->setAutoDefault(true);
    }
}

// Return and Enter in the release notes stay in the notes (the box takes Return as its own, as
// a multi-line box does); the read-only box would otherwise hand them on to the page's default
// button.
class CKeepReturnInBox final : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

// --- Welcome ------------------------------------------------------------------------------------

CWelcomeDlg::CWelcomeDlg(CUpdateApp& app, const std::string& welcomeText) {
    BuildDialog(*this, WelcomeTemplate(), app.SidePicture());
    m_editNotes = FindControl<QPlainTextEdit>(*this, IDC_NOTES);
    // The notes end their lines with CR LF; the box breaks lines at LF.
    QString notes = QString::fromStdString(welcomeText);
    notes.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    m_editNotes->setPlainText(notes);
    m_editNotes->installEventFilter(new CKeepReturnInBox(m_editNotes));
    PressFocusedButtonOnEnter(*this);
    connect(FindControl<QPushButton>(*this, IDOK), &QPushButton::clicked, this, &QDialog::accept);
    connect(FindControl<QPushButton>(*this, IDCANCEL), &QPushButton::clicked, this,
            &QDialog::reject);
    FindControl<QPushButton>(*this, IDOK)->setFocus();
}

// --- Start --------------------------------------------------------------------------------------

CStartDlg::CStartDlg(CUpdateApp& app) : m_app(app) {
    BuildDialog(*this, app.AskUnit() ? StartWithUnitTemplate() : StartTemplate(),
                app.SidePicture());
    m_btnContinuous = FindControl<QCheckBox>(*this, IDC_CONTINUOUS);
    connect(m_btnContinuous, &QCheckBox::clicked, this, &CStartDlg::OnCheckContinuous);
    connect(FindControl<QPushButton>(*this, IDOK), &QPushButton::clicked, this, &CStartDlg::OnOK);
    connect(FindControl<QPushButton>(*this, IDCANCEL), &QPushButton::clicked, this,
            &QDialog::reject);
    PressFocusedButtonOnEnter(*this);
    if (app.AskUnit()) {
        // The scanner types into the field that has the focus, then Enter: Start.
        m_editUnit = FindControl<QLineEdit>(*this, IDC_UNIT);
        m_editUnit->setFocus();
    } else {
        FindControl<QPushButton>(*this, IDOK)->setFocus();
    }
}

void CStartDlg::OnCheckContinuous() {
    m_bContinuous = m_btnContinuous->isChecked();
    m_app.m_bContinuousMode = m_bContinuous;
}

void CStartDlg::OnOK() {
    if (const std::string whyNot = DiscoverOrWhyNot(m_app.Station()); !whyNot.empty()) {
        ShowPageMessage(this, whyNot);
        return;
    }
    if (m_editUnit != nullptr) {
        m_app.UnitEntered(m_editUnit->text().toStdString());
    }
    // The link discovery opened stays open; the run opens it afresh itself.
    QDialog::accept();
}

// --- Progress -----------------------------------------------------------------------------------

CProgressDlg::CProgressDlg(CUpdateApp& app)
    : m_app(app), m_model(*this, *this, app.Station(), app.m_bContinuousMode, &app.Records()) {
    BuildDialog(*this, ProgressTemplate(), app.SidePicture());
    m_staticNotice = FindControl<QLabel>(*this, IDC_NOTICE);
    m_btnOtherDevice = FindControl<QPushButton>(*this, IDC_OTHER_DEVICE);
    m_staticStatus = FindControl<QLabel>(*this, IDC_STATUS);
    m_btnQuit = FindControl<QPushButton>(*this, IDCANCEL);
    m_progress = FindControl<QProgressBar>(*this, IDC_PROGRESS);

    connect(m_btnQuit, &QPushButton::clicked, this, &CProgressDlg::reject);
    connect(m_btnOtherDevice, &QPushButton::clicked, this, [this] { m_model.OnOtherDevice(); });
    for (const ProgressTimer timer : PROGRESS_TIMERS) {
        Timer(timer).setInterval(static_cast<int>(TimerPeriodMs(timer)));
        connect(&Timer(timer), &QTimer::timeout, this, [this, timer] { m_model.OnTimer(timer); });
    }

    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_model.Prepare();
    m_model.StartRun();
}

CProgressDlg::~CProgressDlg() {
    if (m_model.StopBeforeGoing()) {
        while (!m_model.Finished()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, CLOSE_POLL_MS);
        }
    }
    m_model.Release();
}

QTimer& CProgressDlg::Timer(ProgressTimer timer) {
    switch (timer) {
        case ProgressTimer::RunEnd:
            return m_runEndTimer;
        case ProgressTimer::DevicePoll:
            return m_pollTimer;
        case ProgressTimer::Records:
            return m_recordsTimer;
        case ProgressTimer::Closing:
            break;
    }
    return m_closeTimer;
}

bool CProgressDlg::event(QEvent* event) {
    if (event->type() == WM_UPDATE_PROGRESS) {
        m_model.OnProgress();
        return true;
    }
    return QDialog::event(event);
}

// --- Progress: the worker's calls ---------------------------------------------------------------

void CProgressDlg::SetStatusText(std::string_view text) {
    const auto show = [this, text] { m_model.OnStatusText(text); };
    if (QThread::currentThread() == thread()) {
        show();
        return;
    }
    // Returns once the status line shows the text.
    QMetaObject::invokeMethod(this, show, Qt::BlockingQueuedConnection);
}

void CProgressDlg::PostProgress() {
    QCoreApplication::postEvent(this, new QEvent(WM_UPDATE_PROGRESS));
}

MessageAnswer CProgressDlg::ShowMessage(std::string_view text, MessageButtons buttons) {
    MessageAnswer answer = buttons == MessageButtons::YesNo ? MessageAnswer::No : MessageAnswer::Ok;
    const auto show = [this, text, buttons, &answer] {
        answer = m_model.OnRunMessage(text, buttons);
    };
    if (QThread::currentThread() == thread()) {
        show();
    } else {
        QMetaObject::invokeMethod(this, show, Qt::BlockingQueuedConnection);
    }
    return answer;
}

void CProgressDlg::ArmRunEndTimer() {
    QMetaObject::invokeMethod(
        this, [this] { m_model.OnArmRunEndTimer(); }, Qt::QueuedConnection);
}

void CProgressDlg::PlaySuccessSound() {
    QMetaObject::invokeMethod(
        this, [this] { m_successSound.Play(); }, Qt::QueuedConnection);
}

// --- Progress: what the model shows -------------------------------------------------------------

void CProgressDlg::ShowStatus(std::string_view text) {
    m_staticStatus->setText(Text(text));
}

void CProgressDlg::ShowPercent(int percent) {
    m_progress->setValue(percent);
}

void CProgressDlg::ShowNotice(const std::string& text) {
    m_staticNotice->setText(Text(text));
    // The notice's place is one line high, too little for its text: it keeps its place and
    // width and grows down into the free space above the buttons, so all of it shows. A hint
    // that needs more room than that moves the buttons down and makes the page taller.
    const int needed =
        std::max(m_staticNotice->height(), m_staticNotice->heightForWidth(m_staticNotice->width()));
    m_staticNotice->resize(m_staticNotice->width(), needed);
    constexpr int GAP = 8;
    const int buttonsTop = std::min(m_btnQuit->y(), m_btnOtherDevice->y());
    const int extra = m_staticNotice->y() + needed + GAP - buttonsTop;
    if (extra > 0) {
        for (QPushButton* button : {m_btnQuit, m_btnOtherDevice}) {
            button->move(button->x(), button->y() + extra);
        }
        setFixedSize(width(), height() + extra);
    }
}

void CProgressDlg::ShowButtons(const ProgressButtons& buttons) {
    m_btnQuit->setEnabled(buttons.quitEnabled);
    m_btnQuit->setFocusPolicy(buttons.quitTakesFocus ? Qt::StrongFocus : Qt::NoFocus);
    if (buttons.otherDevice == OtherDeviceButton::Hidden) {
        m_btnOtherDevice->hide();
    }
    m_btnOtherDevice->setEnabled(buttons.otherDevice == OtherDeviceButton::Offered);
}

void CProgressDlg::Focus(ProgressControl control) {
    switch (control) {
        case ProgressControl::Bar:
            break;  // the bar takes no focus here, and neither does Quit during the run
        case ProgressControl::Quit:
            m_btnQuit->setFocus();
            break;
        case ProgressControl::OtherDevice:
            m_btnOtherDevice->setFocus();
            break;
    }
}

void CProgressDlg::StartTimer(ProgressTimer timer) {
    Timer(timer).start();
}

void CProgressDlg::StopTimer(ProgressTimer timer) {
    Timer(timer).stop();
}

bool CProgressDlg::AskStopQuestion() {
    return tarv::AskStopQuestion(this, &m_pStopQuestion);
}

void CProgressDlg::CloseStopQuestion() {
    if (m_pStopQuestion != nullptr) {
        m_pStopQuestion->reject();
    }
}

MessageAnswer CProgressDlg::RunBox(std::string_view text, MessageButtons buttons) {
    // The version question is answered by Yes or No alone; a failure's box by OK, Esc or its
    // close box.
    const bool question = buttons == MessageButtons::YesNo;
    std::unique_ptr<QMessageBox> box;
    if (question) {
        box = std::make_unique<CQuestionBox>(Text(text), this);
    } else {
        box =
            std::make_unique<CMessageBox>(QMessageBox::Warning, Text(text), QMessageBox::Ok, this);
    }
    m_pWorkerBox = box.get();
    const int pressed = box->exec();
    m_pWorkerBox = nullptr;
    if (!question) {
        return MessageAnswer::Ok;
    }
    return pressed == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
}

void CProgressDlg::AnswerRunBox() {
    if (m_pWorkerBox != nullptr) {
        m_pWorkerBox->reject();
    }
}

void CProgressDlg::ShowPageMessage(const std::string& text) {
    tarv::ShowPageMessage(this, text);
}

void CProgressDlg::ReportLogFailure(const std::string& error, bool) {
    m_app.ReportLogFailure(isVisible() ? this : nullptr, error);
}

void CProgressDlg::EndPage(PageResult result) {
    m_result = result;
    switch (result) {
        case PageResult::NextDevice:
            done(RESULT_NEXT_DEVICE);
            break;
        case PageResult::Declined:
            done(RESULT_DECLINED);
            break;
        case PageResult::Quit:
            QDialog::reject();
            break;
    }
}

}  // namespace tarv
