// The station window of `tarv-updater.exe --gang`: every device that arrives is updated at once,
// one row per place. The same window as the Qt wizard's (src/app/gang_window.h), drawn by the
// system's dialog manager.
//
// A list in report view has a row per place: the place (the USB port), the device's versions as
// it reported them, a bar drawn in the row, the status text and the last result; below it the
// counters, the check box that answers the version question for every run, and Quit. The window
// drives a CGangStation in continuous mode from its poll timer: a device just updated is left
// alone until it has gone, a new one on a place is updated. Nothing waits for the user during
// the runs: the workers only post messages, a failure's message goes into its row, and the
// version question is answered by the check box.
#pragma once

// windows.h first (pages.h brings it, through page_templates.h).
#include "winapp/pages.h"
//
#include <atomic>
#include <commctrl.h>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "station/gang_station.h"

namespace tarv {

inline constexpr char GANG_WINDOW[] = "tarv::CGangWindow";

class CGangWindow final : public CPage {
  public:
    // Columns of the list.
    enum Column { COL_PLACE, COL_VERSIONS, COL_PROGRESS, COL_STATUS, COL_RESULT, COLUMNS };

    // `rig`, `package` and `log` (null: no log) must outlive the window.
    CGangWindow(CUpdateApp& app, DeviceRig& rig, const CUpdatePackage& package, CRunLog* log);
    // Stops every run still going: the runs end before their pages go.
    ~CGangWindow() override;

    // Takes the machine's marker. False, with `error`, when another updater is running; the
    // window is then not to be shown. Show makes the first look once the window is there.
    bool Open(std::string& error);
    // 0 when no run failed and no line was lost from the log, 1 otherwise.
    int ExitStatus() const;

  private:
    class RowPage;
    // What a row shows now, so that only what changed is set (and said in the trace).
    struct RowView {
        std::string place;
        std::wstring versions;
        std::wstring status;
        std::wstring result;
        std::int32_t percent = -1;
    };

    bool OnInitDialog() override;
    void OnCommand(int id, int notification) override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam) override;
    // The session may not end while any place's run is between its reset and its end; when it
    // ends anyway, every run is stopped as by Yes to the stop question.
    bool OnQueryEndSession() override;
    void OnEndSession() override;
    bool Writing() const;

    void MakeControls();
    // Places the controls in the client area, the list taking what the others leave.
    void Layout();
    ProgressPage& PageFor(std::size_t index, const std::string& place);
    void OnPollTimer();
    void Draw(const std::vector<GangEvent>& events);
    void Refresh();
    void SetCell(std::size_t row, Column column, const std::wstring& text);
    // The row's status cell, traced when it changes; nothing for an empty status.
    void ShowStatus(std::size_t row, const std::string& status);
    // The progress column's bar, drawn into the list's row; the result of NM_CUSTOMDRAW.
    LRESULT OnCustomDraw(NMLVCUSTOMDRAW& draw);
    // Quit, Esc and the close box: at once while no run goes; else only after Yes to the stop
    // question (No the default), since a stopped run leaves its device to be updated again.
    void Reject();
    // Stops every run going and the polls, once; their ends are drawn and logged.
    void StopRuns();

    DeviceRig& m_rig;
    const CUpdatePackage& m_package;
    std::deque<RowPage> m_pages;  // one per place; a deque keeps them where they are
    std::vector<RowView> m_rows;  // the same places, as the list shows them
    std::unique_ptr<CGangStation> m_gang;
    std::atomic<bool> m_bRewrite{false};       // the check box, for the workers
    std::atomic<bool> m_bRedrawPosted{false};  // many posts before the window gets to them: one
    std::vector<std::string> m_hints;
    std::wstring m_counters;
    HWND m_hList = nullptr;
    SIZE m_minimumSize{};
    bool m_bStopping = false;
    bool m_bStopQuestionOpen = false;
    bool m_bLogLost = false;
};

}  // namespace tarv
