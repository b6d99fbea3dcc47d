// The three pages of the wizard. Each is built from its template (dialog_templates.h) and finds
// its controls by id.
#pragma once

#include <QDialog>
#include <QEvent>
#include <QTimer>
#include <string>
#include <vector>

#include "app/success_sound.h"
#include "update/progress_page.h"
#include "update/update_run.h"
#include "wizard/progress_model.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace tarv {

class CUpdateApp;

// The welcome page: the release notes in control 1000; Next goes on, Cancel ends the program.
class CWelcomeDlg final : public QDialog {
    Q_OBJECT
  public:
    CWelcomeDlg(CUpdateApp& app, const std::string& welcomeText);

    QPlainTextEdit* m_editNotes = nullptr;
};

// The start page: the continuous-mode check box, with --ask-unit the Unit field (which has the
// focus, for a label scanner), and Start once a device is there.
class CStartDlg final : public QDialog {
    Q_OBJECT
  public:
    explicit CStartDlg(CUpdateApp& app);

    QCheckBox* m_btnContinuous = nullptr;
    QLineEdit* m_editUnit = nullptr;  // null without --ask-unit
    bool m_bContinuous = false;

  private:
    void OnCheckContinuous();
    void OnOK();

    CUpdateApp& m_app;
};

// Posted to the progress page after each change of the percentage; it carries no value.
inline constexpr QEvent::Type WM_UPDATE_PROGRESS = static_cast<QEvent::Type>(QEvent::User + 1001);

// The progress page: the view of ProgressModel (src/wizard), which decides what it shows and
// does. It is also the run's page: the run calls it from its worker thread, and it hands every
// call to the user-interface thread (the status line and the boxes through blocking queued
// calls, which the worker waits for) before the model gets it.
class CProgressDlg final : public QDialog, public ProgressPage, private ProgressView {
    Q_OBJECT
  public:
    // Results of the page's modal run besides Quit (QDialog::Rejected).
    static constexpr int RESULT_NEXT_DEVICE = QDialog::Accepted;
    static constexpr int RESULT_DECLINED = 3;

    explicit CProgressDlg(CUpdateApp& app);
    ~CProgressDlg() override;

    CUpdateRun& Run() { return m_model.Run(); }
    PageResult Result() const { return m_result; }
    int SoundRequests() const { return m_successSound.Requests(); }

    // Quit, Esc and the close box (ProgressModel::OnQuit).
    void reject() override { m_model.OnQuit(); }
    // Enter never closes the page.
    void accept() override {}
    // The process was asked to end (ProgressModel::StopForSignal).
    void StopForSignal() { m_model.StopForSignal(); }

    QLabel* m_staticNotice = nullptr;
    QPushButton* m_btnOtherDevice = nullptr;
    QLabel* m_staticStatus = nullptr;
    QPushButton* m_btnQuit = nullptr;
    QProgressBar* m_progress = nullptr;

    // ProgressPage, called on the run's worker.
    void SetStatusText(std::string_view text) override;
    void PostProgress() override;
    MessageAnswer ShowMessage(std::string_view text, MessageButtons buttons) override;
    void ArmRunEndTimer() override;
    void PlaySuccessSound() override;

  protected:
    bool event(QEvent* event) override;

  private:
    // ProgressView.
    void ShowStatus(std::string_view text) override;
    void ShowPercent(int percent) override;
    void ShowNotice(const std::string& text) override;
    void ShowButtons(const ProgressButtons& buttons) override;
    void Focus(ProgressControl control) override;
    void StartTimer(ProgressTimer timer) override;
    void StopTimer(ProgressTimer timer) override;
    bool AskStopQuestion() override;
    void CloseStopQuestion() override;
    MessageAnswer RunBox(std::string_view text, MessageButtons buttons) override;
    void AnswerRunBox() override;
    void ShowPageMessage(const std::string& text) override;
    void ReportLogFailure(const std::string& error, bool onPage) override;
    void EndPage(PageResult result) override;

    QTimer& Timer(ProgressTimer timer);

    CUpdateApp& m_app;
    ProgressModel m_model;
    QTimer m_runEndTimer;
    QTimer m_pollTimer;
    QTimer m_closeTimer;
    QTimer m_recordsTimer;
    PageResult m_result = PageResult::Quit;
    QMessageBox* m_pWorkerBox = nullptr;     // the run's message box while it is open
    QMessageBox* m_pStopQuestion = nullptr;  // the question before a stop while it is open
    CSuccessSound m_successSound{this};
};

}  // namespace tarv
