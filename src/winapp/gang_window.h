// The station window of `tarv-updater.exe --gang`: every device that arrives is updated at once,
// one row per place. A view of the wizard's StationModel (src/wizard/station_model.h), as the Qt
// window is, drawn by the system's dialog manager.
//
// A list in report view has a row per place: the place (the USB port), the device's versions as
// it reported them, a bar drawn in the row, the status text and the last result; below it the
// counters, the check box that answers the version question for every run, and Quit. The model
// decides what they say, what the poll timer does, when closing asks and when the session may
// end; the workers' requests reach it as posted messages.
#pragma once

// windows.h first (pages.h brings it, through page_templates.h).
#include "winapp/pages.h"
//
#include <commctrl.h>
#include <memory>
#include <string>
#include <vector>

#include "wizard/station_model.h"

namespace tarv {

inline constexpr char GANG_WINDOW[] = "tarv::CGangWindow";

class CGangWindow final : public CPage, private StationView {
  public:
    // `rig`, `package` and `log` (null: no log) must outlive the window; the runs' rows go to
    // the application's run database.
    CGangWindow(CUpdateApp& app, DeviceRig& rig, const CUpdatePackage& package, CRunLog* log);
    // Stops every run still going: the runs end before their pages go.
    ~CGangWindow() override;

    // Takes the machine's marker. False, with `error`, when another updater is running; the
    // window is then not to be shown. Show makes the first look once the window is there.
    bool Open(std::string& error) { return m_model->Open(error); }
    // 0 when no run failed and no line was lost from the log, 1 otherwise.
    int ExitStatus() const { return m_model->ExitStatus(); }

  private:
    bool OnInitDialog() override;
    void OnCommand(int id, int notification) override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    bool OnQueryEndSession() override;
    void OnEndSession() override { m_model->OnSessionEnd(); }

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
    void StopPolling() override;
    void AllowSessionEnd() override { UnblockSessionEnd(); }

    void MakeControls();
    // Places the controls in the client area, the list taking what the others leave.
    void Layout();
    void SetCell(std::size_t row, StationColumn column, const std::wstring& text);
    // The progress column's bar, drawn into the list's row; the result of NM_CUSTOMDRAW.
    LRESULT OnCustomDraw(NMLVCUSTOMDRAW& draw);
    // Quit, Esc and the close box, as the model answers them.
    void Reject();

    const CUpdatePackage& m_package;
    std::unique_ptr<StationModel> m_model;
    std::wstring m_hints;  // one a line, as the hints' box shows them
    HWND m_hList = nullptr;
    SIZE m_minimumSize{};
};

}  // namespace tarv
