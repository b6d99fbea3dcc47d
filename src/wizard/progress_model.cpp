#include "wizard/progress_model.h"

#include <atomic>

#include "base/clock.h"
#include "station/poll_state.h"
#include "update/messages.h"

namespace tarv {

std::uint32_t TimerPeriodMs(ProgressTimer timer) {
    switch (timer) {
        case ProgressTimer::RunEnd:
            return RUN_END_PERIOD_MS;
        case ProgressTimer::DevicePoll:
            return POLL_INTERVAL_MS;
        case ProgressTimer::Closing:
            return CLOSE_POLL_MS;
        case ProgressTimer::Records:
            return RECORDS_PERIOD_MS;
    }
    return CLOSE_POLL_MS;
}

namespace {

std::string WithLinesBelow(std::string_view first, const std::vector<std::string>& lines) {
    std::string text(first);
    for (const std::string& line : lines) {
        text += "\n" + line;
    }
    return text;
}

}  // namespace

std::string DiscoverOrWhyNot(CStation& station) {
    std::vector<std::string> hints;
    if (station.Discover(&hints)) {
        return {};
    }
    return WithLinesBelow(MSG_NO_DEVICE, hints);
}

std::string NoticeText(const std::vector<std::string>& hints) {
    return WithLinesBelow(NOTICE_NEXT_DEVICE, hints);
}

ProgressModel::ProgressModel(ProgressView& view, ProgressPage& worker, CStation& station,
                             bool continuous, RunRecords* records)
    : m_view(view),
      m_worker(worker),
      m_station(station),
      m_bContinuous(continuous),
      m_pRecords(records) {}

void ProgressModel::Prepare() {
    // Visible and greyed during the run in continuous mode; never shown otherwise.
    SetButtons(
        {.quitEnabled = true,
         .quitTakesFocus = false,
         .otherDevice = m_bContinuous ? OtherDeviceButton::Greyed : OtherDeviceButton::Hidden});
    // The run's first status reaches the line only after its query, and between two devices of
    // continuous mode the template's "Progress:" showed meanwhile as a flash.
    m_view.ShowStatus(STATUS_WAITING_FOR_RESET);
    // The run database's notices show from the page's start, and whatever the recorder's thread
    // says later comes on this timer: no box waits during the runs.
    if (m_pRecords != nullptr && m_pRecords->Active()) {
        OnRecords();
        m_view.StartTimer(ProgressTimer::Records);
    }
}

void ProgressModel::StartRun() {
    m_run = &m_station.StartRun(m_worker, m_bContinuous);
}

bool ProgressModel::Finished() const {
    return m_run->m_bFinished.load(std::memory_order_acquire) != 0;
}

RunOutcome ProgressModel::Outcome() const {
    return m_run != nullptr ? m_run->Outcome() : RunOutcome::Running;
}

bool ProgressModel::Writing() const {
    return m_run != nullptr && !m_bClosing && !m_bEnded && !m_bWorkerBoxOpen && !Finished() &&
           m_run->m_bResetSent.load(std::memory_order_acquire);
}

void ProgressModel::SetButtons(const ProgressButtons& buttons) {
    m_buttons = buttons;
    m_view.ShowButtons(buttons);
}

void ProgressModel::LogRun(bool onPage) {
    if (const std::string error = m_station.LogRun(); !error.empty()) {
        m_view.ReportLogFailure(error, onPage);
    }
}

// --- The run's calls ----------------------------------------------------------------------------

void ProgressModel::OnStatusText(std::string_view text) {
    // A text that was on its way when the run was stopped does not cover "Update stopped".
    if (!m_bClosing) {
        m_view.ShowStatus(text);
    }
}

void ProgressModel::OnProgress() {
    // The post carries nothing: the bar shows the percentage as it is now.
    m_view.ShowPercent(m_run->m_nPercent.load(std::memory_order_acquire));
}

MessageAnswer ProgressModel::OnRunMessage(std::string_view text, MessageButtons buttons) {
    // A failure's line goes to the log now, before its box waits for the user.
    if (m_run->Failed()) {
        LogRun(true);
    }
    const bool question = buttons == MessageButtons::YesNo;
    if (m_bClosing) {
        // The page is going: nobody is there to answer.
        return question ? MessageAnswer::No : MessageAnswer::Ok;
    }
    m_bWorkerBoxOpen = true;
    const MessageAnswer answer = m_view.RunBox(text, buttons);
    m_bWorkerBoxOpen = false;
    return answer;
}

void ProgressModel::OnArmRunEndTimer() {
    if (!m_bEnded) {
        m_view.StartTimer(ProgressTimer::RunEnd);
    }
}

// --- Timers and buttons -------------------------------------------------------------------------

void ProgressModel::OnTimer(ProgressTimer timer) {
    if (timer == ProgressTimer::Records) {
        OnRecords();
        return;
    }
    if (timer == ProgressTimer::Closing) {
        FinishClosing();
        return;
    }
    if (m_bClosing || m_bEnded) {
        return;  // stopping: FinishClosing ends the page
    }
    if (timer == ProgressTimer::RunEnd) {
        OnRunEnd();
    } else {
        OnPoll();
    }
}

void ProgressModel::OnRunEnd() {
    // The worker arms the timer just before it sets the flag. While the operator is asked
    // whether to stop, the end of the run waits for the answer.
    if (!Finished() || m_bStopQuestionOpen) {
        return;
    }
    m_view.StopTimer(ProgressTimer::RunEnd);
    m_view.AllowSessionEnd();
    LogRun(true);
    m_station.EndRun();
    m_bRunEnded = true;
    OnRecords();
    if (m_run->Outcome() == RunOutcome::Declined) {
        End(PageResult::Declined);
        return;
    }
    if (!m_bContinuous) {
        SetButtons({.quitEnabled = true, .quitTakesFocus = true});
        m_view.Focus(ProgressControl::Quit);
        return;
    }
    SetButtons(
        {.quitEnabled = true, .quitTakesFocus = true, .otherDevice = OtherDeviceButton::Offered});
    ShowWaitNotice({});
    m_view.Focus(ProgressControl::OtherDevice);
    m_view.StartTimer(ProgressTimer::DevicePoll);
}

void ProgressModel::OnPoll() {
    const bool succeeded = m_run->m_bSuccess.load(std::memory_order_acquire) != 0;
    Clock& clock = m_station.PollClock();
    if (&clock != &SystemClock::Instance()) {
        // A virtual clock moves on only when someone sleeps: this timer's period is the poll's,
        // and the simulated operator unplugs and plugs in on that clock.
        clock.SleepFor(POLL_INTERVAL_MS);
    }
    const PollAction action = m_station.Poll(succeeded);
    // A device plugged in that may not be opened, or that another updater has, is never taken:
    // the operator is told why below the notice, as long as it lasts.
    ShowWaitNotice(m_station.PollHints());
    if (action == PollAction::StartRun) {
        End(PageResult::NextDevice);
    }
}

void ProgressModel::ShowWaitNotice(const std::vector<std::string>& hints) {
    m_bWaiting = true;
    m_waitHints = hints;
    ShowNotice();
}

void ProgressModel::OnRecords() {
    if (m_pRecords != nullptr) {
        m_pRecords->Collect();
        ShowNotice();
    }
}

void ProgressModel::ShowNotice() {
    std::vector<std::string> lines;
    if (m_pRecords != nullptr) {
        // Today's counts come from the database, so they include this run only once its row is
        // in: the records timer shows them when the recorder's thread has written it.
        if (std::string today = m_pRecords->TodayText(); m_bRunEnded && !today.empty()) {
            lines.push_back(std::move(today));
        }
        lines.insert(lines.end(), m_pRecords->Notices().begin(), m_pRecords->Notices().end());
    }
    std::string text = m_bWaiting ? NoticeText(m_waitHints) : std::string();
    for (const std::string& line : lines) {
        text += (text.empty() ? "" : "\n") + line;
    }
    if (text == m_notice) {
        return;
    }
    m_notice = std::move(text);
    m_view.ShowNotice(m_notice);
}

void ProgressModel::OnOtherDevice() {
    // Enter presses a dialog's default button even where it is hidden or greyed.
    if (m_bEnded || m_buttons.otherDevice != OtherDeviceButton::Offered) {
        return;
    }
    if (const std::string whyNot = DiscoverOrWhyNot(m_station); !whyNot.empty()) {
        m_view.ShowPageMessage(whyNot);
        return;
    }
    if (!m_bEnded) {  // the poll may have taken the next device while the box was open
        End(PageResult::NextDevice);
    }
}

// --- Stopping -----------------------------------------------------------------------------------

void ProgressModel::OnQuit() {
    if (m_bClosing || m_bEnded || m_bStopQuestionOpen) {
        return;
    }
    if (Finished()) {
        End(PageResult::Quit);
        return;
    }
    // From the reset on a stop leaves the device without valid data: ask first.
    if (Writing()) {
        m_bStopQuestionOpen = true;
        const bool yes = m_view.AskStopQuestion();
        m_bStopQuestionOpen = false;
        // A signal or the end of the session that came meanwhile has taken over the stop.
        if (m_bClosing || m_bEnded) {
            return;
        }
        if (!yes) {
            // No leaves the run alone. A click on Quit may have given it the focus: back to
            // the bar.
            if (!Finished()) {
                m_view.Focus(ProgressControl::Bar);
            }
            return;
        }
        if (Finished()) {  // it ended while the operator was asked
            End(PageResult::Quit);
            return;
        }
    }
    StopAndClose();
}

void ProgressModel::StopForSignal() {
    if (m_bClosing || m_bEnded) {
        return;  // already stopping
    }
    if (m_bStopQuestionOpen) {
        m_view.CloseStopQuestion();  // nobody is to be asked any more
    }
    if (Finished()) {
        m_bClosing = true;
        End(PageResult::Quit);
        return;
    }
    StopAndClose();
}

bool ProgressModel::StopForSessionEnd() {
    if (m_run == nullptr || m_bEnded) {
        return false;
    }
    if (!m_bClosing && !Finished()) {
        StopAndClose();  // as Yes to the stop question; an open one is closed by the view
    }
    m_bClosing = true;
    // A box of the run's own holds its worker until the box's loop, beneath the view's wait,
    // has ended. (A failure's line is in the log already.)
    return !m_bWorkerBoxOpen;
}

void ProgressModel::FinishForSessionEnd() {
    m_run->Join();
    LogRun(false);
    End(PageResult::Quit);
}

void ProgressModel::StopAndClose() {
    // Ask the run to stop, answer any box it has open, and close once the worker is done; the
    // link's deadlines bound the wait, and the window keeps painting meanwhile.
    m_bClosing = true;
    m_view.Focus(ProgressControl::Bar);
    ProgressButtons buttons = m_buttons;
    buttons.quitEnabled = false;
    if (buttons.otherDevice == OtherDeviceButton::Offered) {
        buttons.otherDevice = OtherDeviceButton::Greyed;
    }
    SetButtons(buttons);
    m_view.ShowStatus(STATUS_STOPPED);
    m_run->RequestStop();
    if (m_bWorkerBoxOpen) {
        m_view.AnswerRunBox();
    }
    m_view.StartTimer(ProgressTimer::Closing);
}

void ProgressModel::FinishClosing() {
    if (m_bEnded || !Finished()) {
        return;
    }
    // The timers first: a box about the log line runs a loop of its own, in which they fire.
    StopTimers();
    m_run->Join();
    LogRun(true);
    End(PageResult::Quit);
}

void ProgressModel::StopTimers() {
    for (const ProgressTimer timer : PROGRESS_TIMERS) {
        m_view.StopTimer(timer);
    }
}

void ProgressModel::End(PageResult result) {
    StopTimers();
    m_bEnded = true;
    m_view.EndPage(result);
}

bool ProgressModel::StopBeforeGoing() {
    if (m_run == nullptr || Finished()) {
        return false;
    }
    // The page ends only once the worker is done. Should it go otherwise, the run is stopped,
    // and the worker's calls are handled (they find the page closing) until it is done.
    m_bClosing = true;
    m_run->RequestStop();
    return true;
}

void ProgressModel::Release() {
    if (m_run == nullptr) {
        return;  // the page was never shown
    }
    LogRun(false);  // a run ended by Quit has its line too
    m_station.ReleaseRun();
    m_run = nullptr;
}

}  // namespace tarv
