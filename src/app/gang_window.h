// The station window of `tarv-updater --gang`: every device that arrives is updated at once, one
// row per place. A view of the wizard's StationModel (src/wizard/station_model.h), which decides
// what the rows, the counters and the hints say, what the timer does and when closing asks; this
// window draws it in a table and carries the runs' requests to the user-interface thread.
#pragma once

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QWidget>
#include <memory>
#include <string>

#include "app/success_sound.h"
#include "wizard/station_model.h"

namespace tarv {

class CGangWindow final : public QWidget, private StationView {
    Q_OBJECT
  public:
    // `rig`, `package`, `log` (null: no log) and `records` (null: no run database) must outlive
    // the window.
    CGangWindow(DeviceRig& rig, const CUpdatePackage& package, CRunLog* log,
                RunRecords* records = nullptr);
    ~CGangWindow() override;

    // Takes the machine's marker and makes the first look. False, with `error`, when another
    // updater is running.
    bool Start(std::string& error);
    // The process was asked to end: stops every run without asking and closes the window.
    void StopForSignal();
    // 0 when no run failed and no line was lost from the log, 1 otherwise.
    int ExitStatus() const { return m_model->ExitStatus(); }

    QTableWidget* m_table = nullptr;
    QLabel* m_counters = nullptr;
    QCheckBox* m_rewrite = nullptr;
    QPushButton* m_btnQuit = nullptr;
    const CGangStation& Gang() const { return m_model->Gang(); }
    int SoundRequests() const { return m_successSound.Requests(); }

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    // StationView.
    void PostRedraw() override;
    void PostRunEnded() override;
    void PostSuccessSound() override;
    void AddRow(std::size_t row, const std::string& place) override;
    void ShowCell(std::size_t row, StationColumn column, const std::string& text) override;
    void ShowPercent(std::size_t row, std::int32_t percent) override;
    void ShowCounters(const std::string& text) override;
    void ShowHints(const std::vector<std::string>& hints) override;
    bool AskStopQuestion() override;
    void StopPolling() override { m_timer.stop(); }

    QTimer m_timer;
    QLabel* m_hints = nullptr;
    CSuccessSound m_successSound{this};
    std::unique_ptr<StationModel> m_model;
};

}  // namespace tarv
