// The station window of `tarv-updater --gang`: every device that arrives is updated at once, one
// row per place.
//
// Each row shows the place (the USB port), the device's versions as it reported them, a progress
// bar, the status text and the last result; below the rows the counters. The window drives a
// CGangStation in continuous mode from its poll timer: a device just updated is left alone until
// it has gone, a new one on a place is updated. Nothing waits for the user during the runs: a
// failure's message goes into its row, and the version question is answered by the check box.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <deque>
#include <memory>
#include <string>

#include "app/success_sound.h"
#include "station/gang_station.h"

namespace tarv {

class CGangWindow final : public QWidget {
    Q_OBJECT
  public:
    // Columns of the table.
    enum Column { COL_PLACE, COL_VERSIONS, COL_PROGRESS, COL_STATUS, COL_RESULT, COLUMNS };

    // `rig`, `package` and `log` (null: no log) must outlive the window.
    CGangWindow(DeviceRig& rig, const CUpdatePackage& package, CRunLog* log);
    ~CGangWindow() override;

    // Takes the machine's marker and makes the first look. False, with `error`, when another
    // updater is running.
    bool Start(std::string& error);
    // The process was asked to end: stops every run without asking and closes the window.
    void StopForSignal();
    // 0 when no run failed and no line was lost from the log, 1 otherwise.
    int ExitStatus() const;

    QTableWidget* m_table = nullptr;
    QLabel* m_counters = nullptr;
    QCheckBox* m_rewrite = nullptr;
    QPushButton* m_btnQuit = nullptr;
    const CGangStation& Gang() const { return *m_gang; }
    int SoundRequests() const { return m_successSound.Requests(); }

  protected:
    // Closing asks first while any run is going: a stopped run leaves its device to be updated
    // again.
    void closeEvent(QCloseEvent* event) override;

  private:
    class RowPage;

    ProgressPage& PageFor(std::size_t index, const std::string& place);
    void OnTimer();
    void Draw(const std::vector<GangEvent>& events);
    void Refresh();
    // Stops every run going and the polls, once.
    void StopRuns();

    DeviceRig& m_rig;
    const CUpdatePackage& m_package;
    std::deque<RowPage> m_pages;  // one per place; a deque keeps them where they are
    std::unique_ptr<CGangStation> m_gang;
    std::atomic<bool> m_bRewrite{false};  // the check box, for the workers
    QTimer m_timer;
    QLabel* m_hints = nullptr;
    CSuccessSound m_successSound{this};
    bool m_bStopping = false;
    bool m_bLogLost = false;
};

}  // namespace tarv
