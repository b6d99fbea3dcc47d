// The station window of `--gang` without a toolkit: every device that arrives is updated at
// once, one row per place. Both wizards' station windows are views of this model.
//
// Read this header first. The model drives a CGangStation in continuous mode and decides what
// the window shows and does: each row's cells (the place, the device's versions as it reported
// them, the progress, the status, the last result), the counters, the hints, what the poll timer
// does, when closing asks the stop question (No the default, only while runs go), when the
// session may end, what the trace says and the exit status. A view draws the cells it is told
// (StationView), turns its timer, the check box, Quit, Esc and the close box into calls on the
// model, and carries the runs' requests from their workers to its user-interface thread. Nothing
// waits for the user during the runs: a run's message goes into its row, and the version
// question is answered by the check box.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "station/gang_station.h"
#include "wizard/run_records.h"

namespace tarv {

// The rows' columns, in the order they show.
enum StationColumn { COL_PLACE, COL_VERSIONS, COL_PROGRESS, COL_STATUS, COL_RESULT, COLUMNS };

// One row as the window shows it.
struct StationRow {
    std::string place;
    std::string versions;
    std::int32_t percent = 0;
    std::string status;
    std::string result;
};

// What the model asks of the window.
class StationView {
  public:
    virtual ~StationView() = default;

    // Called on a run's worker: each only asks the user-interface thread to make the call named,
    // and never waits.
    virtual void PostRedraw() = 0;        // then StationModel::OnRedraw
    virtual void PostRunEnded() = 0;      // then StationModel::OnRunEnded
    virtual void PostSuccessSound() = 0;  // then the view plays the success sound

    // The rest on the user-interface thread only.
    // A new row at the end for `place`, its other cells empty and its bar at 0; the model fills
    // them right after.
    virtual void AddRow(std::size_t row, const std::string& place) = 0;
    // A cell's new text (not COL_PROGRESS); called only when it changes.
    virtual void ShowCell(std::size_t row, StationColumn column, const std::string& text) = 0;
    virtual void ShowPercent(std::size_t row, std::int32_t percent) = 0;
    virtual void ShowCounters(const std::string& text) = 0;
    // Why devices are not taken (and lost log lines), then the run database's notices, one a
    // line; replaces the ones before.
    virtual void ShowHints(const std::vector<std::string>& hints) = 0;
    // The stop question (MSG_STOP_QUESTION), modal: true for Yes. No is its default. The timer
    // may fire while it is asked.
    virtual bool AskStopQuestion() = 0;
    // The runs have ended: the poll timer stops for good.
    virtual void StopPolling() = 0;
    // No run is writing a device now: the session may end again (Windows takes back its
    // refusal).
    virtual void AllowSessionEnd() {}
};

// What a close asked for comes to.
enum class StationClose {
    Close,    // the window ends now: no run goes, or every one was stopped
    Stay,     // the operator answered No: the runs go on
    Ignored,  // the stop question is being asked already
};

class StationModel {
  public:
    // `view`, `rig`, `package`, `log` (null: no log) and `records` (null: no run database) must
    // outlive the model.
    StationModel(StationView& view, DeviceRig& rig, const CUpdatePackage& package, CRunLog* log,
                 RunRecords* records = nullptr);
    // Stops every run still going and lets the machine's marker go. A view ends its model first
    // thing in its own destructor, while the workers can still post to it.
    ~StationModel();
    StationModel(const StationModel&) = delete;
    StationModel& operator=(const StationModel&) = delete;

    // Takes the machine's marker. False, with `error`, when another updater is running; the
    // window is then not to be shown.
    bool Open(std::string& error);
    // The first look, with the window there: a row for every device attached and its run
    // started. The view starts its poll timer (POLL_INTERVAL_MS) after.
    void Begin();

    // The view's poll timer: the runs ended are collected and the places polled.
    void OnPollTimer();
    // The workers' requests, on the user-interface thread.
    void OnRedraw();
    void OnRunEnded();

    // The check box: rewrite a device that already has the package's versions.
    void SetRewrite(bool rewrite) { m_bRewrite.store(rewrite); }
    // Quit, Esc and the close box: at once while no run goes, else only after Yes to the stop
    // question, since a stopped run leaves its device to be updated again.
    StationClose OnClose();
    // The process was asked to end: stops every run without asking; the view then closes.
    void StopForSignal() { StopRuns(); }
    // The session may end only while no run is between its reset and its end.
    bool SessionMayEnd() const { return m_bStopping || !Writing(); }
    // The session ends anyway: every run is stopped as by Yes to the stop question.
    void OnSessionEnd() { StopRuns(); }

    // 0 when every run succeeded and no line was lost from the log, 1 otherwise.
    int ExitStatus() const;
    bool Stopping() const { return m_bStopping; }
    const CGangStation& Gang() const { return *m_gang; }
    const std::vector<StationRow>& Rows() const { return m_rows; }
    // What the window's hints show: the events' and the run database's.
    const std::vector<std::string>& Hints() const { return m_shownHints; }
    const std::string& Counters() const { return m_counters; }

  private:
    class RowPage;

    ProgressPage& PageFor(std::size_t index, const std::string& place);
    void Draw(const std::vector<GangEvent>& events);
    void Refresh();
    // The hints of the latest events, then the run database's notices, when that changes.
    void ShowHints();
    void SetCell(std::size_t row, StationColumn column, const std::string& text);
    // The row's status, traced when it changes; nothing for an empty status.
    void ShowStatus(std::size_t row, const std::string& status);
    // True while any place's run is between its reset and its end.
    bool Writing() const;
    // Stops every run going and the polls, once; their ends are drawn and logged.
    void StopRuns();

    StationView& m_view;
    std::deque<RowPage> m_pages;  // one per place; a deque keeps them where they are
    std::vector<StationRow> m_rows;
    std::unique_ptr<CGangStation> m_gang;
    std::atomic<bool> m_bRewrite{false};       // the check box, for the workers
    std::atomic<bool> m_bRedrawPosted{false};  // many posts before the window gets to them: one
    RunRecords* m_pRecords;
    std::vector<std::string> m_hints;
    std::vector<std::string> m_shownHints;
    std::string m_counters;
    bool m_bStopping = false;
    bool m_bAsking = false;
    bool m_bLogLost = false;
};

// The line above the rows: "Package versions (program / sound / map): P / S / M".
std::string StationPackageText(const CUpdatePackage& package);

}  // namespace tarv
