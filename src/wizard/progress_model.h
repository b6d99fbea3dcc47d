// The progress page without a toolkit: one run of one device, and in continuous mode the wait
// for the next device. Both wizards' progress pages are views of this model.
//
// Read this header first. The model decides everything the page does: what the status line
// and the notice say, which buttons can be used, what the timers mean, when Quit asks the stop
// question, when the run's line goes to the log, and how the page ends. A view draws what it is
// told (ProgressView), turns clicks, keys and timers into calls on the model, and carries the
// run's calls from its worker thread to the user-interface thread before handing them on. Every
// method of the model runs on the user-interface thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "station/station.h"
#include "update/progress_page.h"
#include "update/update_run.h"
#include "wizard/run_records.h"

namespace tarv {

// How a progress page ends.
enum class PageResult {
    NextDevice,  // continuous mode: the next device is there
    Declined,    // the operator declined to update a device that has the package's versions
    Quit,        // Quit, Esc, the close box, a stop, a signal or the end of the session
};

// The page's timers, each started and stopped by the model.
enum class ProgressTimer {
    RunEnd,      // looks whether the run has ended, once the worker asked for it
    DevicePoll,  // continuous mode's poll for the next device
    Closing,     // a stopped run: looks whether its worker is done
    Records,     // what the run database has to say, and today's counts, as they come
};
// Every one of them, for the views that map each to a timer of their own.
inline constexpr std::array<ProgressTimer, 4> PROGRESS_TIMERS = {
    ProgressTimer::RunEnd, ProgressTimer::DevicePoll, ProgressTimer::Closing,
    ProgressTimer::Records};
// Each timer's period.
std::uint32_t TimerPeriodMs(ProgressTimer timer);
inline constexpr std::uint32_t RUN_END_PERIOD_MS = 500;
inline constexpr std::uint32_t CLOSE_POLL_MS = 20;
inline constexpr std::uint32_t RECORDS_PERIOD_MS = 500;

// The controls the model moves the keyboard focus to.
enum class ProgressControl {
    Bar,  // where no key does anything
    Quit,
    OtherDevice,
};

// "Other device", the button of continuous mode.
enum class OtherDeviceButton {
    Hidden,   // not continuous: never shown on the page
    Greyed,   // continuous, during the run
    Offered,  // continuous, after the run
};

struct ProgressButtons {
    bool quitEnabled = true;
    // Quit stays usable during the whole run, by the mouse and by Esc, but takes no keyboard
    // focus until the run is over: a stray Space must not stop it.
    bool quitTakesFocus = false;
    OtherDeviceButton otherDevice = OtherDeviceButton::Hidden;

    bool operator==(const ProgressButtons&) const = default;
};

// What the model asks of the page's window. Called on the user-interface thread only.
class ProgressView {
  public:
    virtual ~ProgressView() = default;

    virtual void ShowStatus(std::string_view text) = 0;
    virtual void ShowPercent(int percent) = 0;
    // The notice below the bar, its lines separated by '\n': continuous mode's wait with its
    // hints, then today's counts (once the run has ended) and the run database's notices, each
    // on a line of its own. Called only when the text changes.
    virtual void ShowNotice(const std::string& text) = 0;
    virtual void ShowButtons(const ProgressButtons& buttons) = 0;
    virtual void Focus(ProgressControl control) = 0;

    virtual void StartTimer(ProgressTimer timer) = 0;
    virtual void StopTimer(ProgressTimer timer) = 0;

    // The stop question (MSG_STOP_QUESTION), modal: true for Yes. No is its default.
    virtual bool AskStopQuestion() = 0;
    // Closes the stop question while it is open, as No: a signal has taken over the stop.
    virtual void CloseStopQuestion() = 0;
    // A box of the run's own, modal: the version question (Yes or No) or a failure's message
    // (OK), with the warning icon. Returns the answer.
    virtual MessageAnswer RunBox(std::string_view text, MessageButtons buttons) = 0;
    // Answers the run's box while it is open, as a stop does: No to a question, OK otherwise.
    virtual void AnswerRunBox() = 0;
    // A box of the page without an icon ("No device, ...").
    virtual void ShowPageMessage(const std::string& text) = 0;
    // The run's line could not be written to the log; `onPage` is false once the page has gone.
    virtual void ReportLogFailure(const std::string& error, bool onPage) = 0;

    // The run has ended: the session may end again (Windows takes back its refusal).
    virtual void AllowSessionEnd() {}
    // The page ends with `result`. Every timer is stopped before.
    virtual void EndPage(PageResult result) = 0;
};

// Looks for the device; empty when one is open for a run, else what to say: "No device, ...",
// with the hints (why the device is there but cannot be had: this user may not open it, or
// another updater has it) on the lines below. For the start page and Other device alike.
std::string DiscoverOrWhyNot(CStation& station);

// The notice of continuous mode's wait, with `hints` (why a device plugged in is not taken) on
// the lines below it.
std::string NoticeText(const std::vector<std::string>& hints);

class ProgressModel {
  public:
    // `view`, `worker` (the run's page, which carries its calls to the user-interface thread),
    // `station` and `records` (null: no run database) must outlive the model.
    ProgressModel(ProgressView& view, ProgressPage& worker, CStation& station, bool continuous,
                  RunRecords* records = nullptr);
    ProgressModel(const ProgressModel&) = delete;
    ProgressModel& operator=(const ProgressModel&) = delete;

    // The page as it comes up: the run's first status ("To updata ,please wait...", not the
    // template's bare "Progress:") and the buttons.
    void Prepare();
    // Starts the run on the device discovery left open: that is the one the run is for. The
    // view is there for the worker to talk to.
    void StartRun();

    // The run's calls, carried to the user-interface thread.
    void OnStatusText(std::string_view text);
    void OnProgress();
    MessageAnswer OnRunMessage(std::string_view text, MessageButtons buttons);
    void OnArmRunEndTimer();

    void OnTimer(ProgressTimer timer);
    void OnOtherDevice();
    // The Quit action (also Esc and the close box). Before the reset and after the run it acts
    // at once; in between it asks first, since a stopped run leaves the device to be updated
    // again (No, the default, leaves the run going). A box of the run's own (the version
    // question before the reset, or a failure's message) is answered by the stop without a
    // question. A stop shows "Update stopped" and ends the page once the worker is done.
    void OnQuit();
    // The process was asked to end: stops the run without asking and ends the page once the
    // worker is done (at once when the run is over). An open stop question is closed.
    void StopForSignal();
    // Windows asks whether the session may end: not while a device is being written.
    bool MayEndSession() const { return !Writing(); }
    // The session ends anyway: the run stops as by Yes to the stop question. True when the
    // page may now end its worker's wait (WaitForWorker) and finish; false when it need not
    // (no run, ended already) or cannot (a box of the run's own holds the worker: the closing
    // timer finishes the page once the box's loop has ended).
    bool StopForSessionEnd();
    // After StopForSessionEnd and the worker's end: the run's line, and the page ends.
    void FinishForSessionEnd();

    // The page goes: true when its run is still going, which is then stopped; the view handles
    // the worker's calls until Finished() and then calls Release().
    bool StopBeforeGoing();
    // Writes the run's line, if not written yet, and drops the run.
    void Release();

    bool Started() const { return m_run != nullptr; }
    bool Finished() const;
    CUpdateRun& Run() { return *m_run; }
    RunOutcome Outcome() const;
    bool Closing() const { return m_bClosing; }
    bool Ended() const { return m_bEnded; }
    const ProgressButtons& Buttons() const { return m_buttons; }

  private:
    // From the run's reset to its end, where a stop leaves the device half-written: Quit asks
    // first, and the session may not end. Not while a box of the run's own holds it, nor once
    // a stop is under way.
    bool Writing() const;
    void OnRunEnd();
    void OnPoll();
    // Continuous mode's wait begins, or its hints change.
    void ShowWaitNotice(const std::vector<std::string>& hints);
    // The run database's notices and today's counts, as they are now.
    void OnRecords();
    // The notice as it stands: the wait's, today's counts, the records' notices.
    void ShowNotice();
    void SetButtons(const ProgressButtons& buttons);
    void StopAndClose();
    void FinishClosing();
    void StopTimers();
    void End(PageResult result);
    // Has the station write the run's line (once: when it failed, before its box shows, or else
    // when it ended), and says so when it could not.
    void LogRun(bool onPage);

    ProgressView& m_view;
    ProgressPage& m_worker;
    CStation& m_station;
    const bool m_bContinuous;
    RunRecords* m_pRecords;
    CUpdateRun* m_run = nullptr;  // the station's, from StartRun until Release
    ProgressButtons m_buttons;
    bool m_bWaiting = false;  // continuous mode's wait is on the page
    std::vector<std::string> m_waitHints;
    bool m_bRunEnded = false;  // today's counts show from the run's end on
    std::string m_notice;
    bool m_bClosing = false;
    bool m_bEnded = false;
    bool m_bWorkerBoxOpen = false;
    bool m_bStopQuestionOpen = false;
};

}  // namespace tarv
