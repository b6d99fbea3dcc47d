/*
 * Shows each wizard page as a modal dialog centred on the screen and turns its exec result into
 * the PageEnd or ProgressEnd that the WizardApp flow expects. The station window runs in the
 * application's own event loop instead. A signal is handled in two passes over the top-level
 * windows, so that the pages being stopped learn of it before their boxes are dismissed.
 */
#include "app/update_app.h"

#include <QApplication>

#include "app/dialog_builder.h"
#include "app/gang_window.h"
#include "app/message_box.h"
#include "app/pages.h"

namespace tarv {

CUpdateApp::CUpdateApp(DeviceRig& rig, LoadOptions loadOptions)
    : WizardApp(rig, std::move(loadOptions)), m_sidePicture(QStringLiteral(":/side_picture.bmp")) {}

CUpdateApp::PageEnd CUpdateApp::ShowWelcome(const std::string& welcomeText) {
    CWelcomeDlg welcome(*this, welcomeText);
    CentreOnScreen(welcome);
    return welcome.exec() == QDialog::Accepted ? PageEnd::Next : PageEnd::Cancel;
}

CUpdateApp::PageEnd CUpdateApp::ShowStart() {
    CStartDlg start(*this);
    CentreOnScreen(start);
    return start.exec() == QDialog::Accepted ? PageEnd::Next : PageEnd::Cancel;
}

CUpdateApp::ProgressEnd CUpdateApp::ShowProgress() {
    CProgressDlg page(*this);
    CentreOnScreen(page);
    page.exec();
    // The result and the run's outcome are read after exec returns, while the page still exists.
    return {.result = page.Result(), .run = page.Run().Outcome()};
}

CUpdateApp::StationEnd CUpdateApp::ShowStationWindow() {
    CGangWindow window(m_rig, m_package, m_pLog, &Records());
    CentreOnScreen(window);
    StationEnd end;
    // When Start returns false, the window is never shown, and end goes back with whatever Start
    // put in its refusal.
    if (!window.Start(end.refusal)) {
        return end;
    }
    window.show();
    QApplication::exec();
    end.status = window.ExitStatus();
    return end;
}

void CUpdateApp::ShowStandardBox(const std::string& text) {
    ShowStandardMessage(nullptr, text);
}

void CUpdateApp::OnEndSignal(int signal) {
    if (!NoteEndSignal(signal)) {
        return;
    }
    // The progress page first, so that it knows it is stopping before its boxes close; then
    // every box (each answered as by Esc) and every other page. Each modal loop ends as soon as
    // the one inside it has.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget* window : windows) {
        if (auto* page = qobject_cast<CProgressDlg*>(window)) {
            page->StopForSignal();
        }
        if (auto* gang = qobject_cast<CGangWindow*>(window)) {
            gang->StopForSignal();
        }
    }
    // The progress page is skipped here, because its reject is ProgressModel::OnQuit rather than a
    // close, and StopForSignal has already told it to stop.
    for (QWidget* window : windows) {
        auto* dialog = qobject_cast<QDialog*>(window);
        if (dialog != nullptr && dialog->isVisible() &&
            qobject_cast<CProgressDlg*>(window) == nullptr) {
            dialog->reject();
        }
    }
}

void CUpdateApp::ReportLogFailure(QWidget* page, const std::string& error) {
    if (const std::optional<std::string> text = LogFailureBox(error)) {
        ShowStandardMessage(page, *text);
    }
}

}  // namespace tarv
