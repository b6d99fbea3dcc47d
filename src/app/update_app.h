// The application object: the Qt view of WizardApp (src/wizard), which decides the flow, the
// exit status and what a signal does. It shows the pages and boxes it is asked to, and holds
// what only Qt has: the side picture and the windows a signal closes.
//
// Read src/wizard/wizard_app.h first. Ending any page by Cancel, Quit, Esc or the close box ends
// the program; so does SIGINT, SIGTERM or SIGHUP (`OnEndSignal`), which stops a running run
// without asking.
#pragma once

#include <QPixmap>
#include <QWidget>
#include <string>

#include "wizard/wizard_app.h"

namespace tarv {

class CUpdateApp final : public WizardApp {
  public:
    // `rig` holds the device link and the clock of the runs; it must outlive the application.
    CUpdateApp(DeviceRig& rig, LoadOptions loadOptions);

    // The process was asked to end by `signal`: stops the run (its line still goes to the log),
    // closes every box and page, and Run returns 128 + signal. The first signal counts.
    void OnEndSignal(int signal);

    // A run's line did not go out: says so in a box on `page` (WizardApp::LogFailureBox).
    void ReportLogFailure(QWidget* page, const std::string& error);

    CHidLink& Link() { return m_rig.Link(); }
    const QPixmap& SidePicture() const { return m_sidePicture; }

  private:
    PageEnd ShowWelcome(const std::string& welcomeText) override;
    PageEnd ShowStart() override;
    ProgressEnd ShowProgress() override;
    StationEnd ShowStationWindow() override;
    void ShowStandardBox(const std::string& text) override;

    QPixmap m_sidePicture;
};

}  // namespace tarv
