#include "cli/gang_session.h"

#include <deque>
#include <mutex>

#include "cli/gang_output.h"
#include "cli/output_basics.h"
#include "cli/records_report.h"
#include "cli/stop_signal.h"
#include "platform/console.h"
#include "station/gang_station.h"
#include "update/messages.h"

namespace tarv::cli {
namespace {

// What a run said on its worker thread, in order, for the main thread to print.
struct PageNote {
    enum class Kind { Status, Message, Question, Bell };
    Kind kind;
    std::string text;
    bool yes = false;
};

// One place's page. Nothing here waits for anybody: a gang has no one to answer a box for each
// device, so a failure's box is only said, and the version question is answered by --yes, or
// else No (nothing is rewritten unasked).
class CGangPage final : public ProgressPage {
  public:
    CGangPage(platform::Wakeup& wakeup, bool rewrite) : m_wakeup(wakeup), m_bRewrite(rewrite) {}

    void SetStatusText(std::string_view text) override {
        Note({PageNote::Kind::Status, std::string(text)});
    }
    void PostProgress() override { m_wakeup.Notify(); }
    MessageAnswer ShowMessage(std::string_view text, MessageButtons buttons) override {
        if (buttons == MessageButtons::YesNo) {
            Note({PageNote::Kind::Question, std::string(text), m_bRewrite});
            return m_bRewrite ? MessageAnswer::Yes : MessageAnswer::No;
        }
        Note({PageNote::Kind::Message, std::string(text)});
        return MessageAnswer::Ok;
    }
    void ArmRunEndTimer() override { m_wakeup.Notify(); }
    void PlaySuccessSound() override { Note({PageNote::Kind::Bell, {}}); }

    std::deque<PageNote> Take() {
        const std::lock_guard guard(m_mutex);
        return std::exchange(m_notes, {});
    }

  private:
    void Note(PageNote note) {
        {
            const std::lock_guard guard(m_mutex);
            m_notes.push_back(std::move(note));
        }
        m_wakeup.Notify();
    }

    platform::Wakeup& m_wakeup;
    const bool m_bRewrite;
    std::mutex m_mutex;  // guards m_notes
    std::deque<PageNote> m_notes;
};

class CGangSession {
  public:
    CGangSession(const UpdateOptions& options, const CUpdatePackage& package, DeviceRig& rig,
                 CRunLog* log, CRunRecorder* recorder)
        : m_options(options),
          m_rig(rig),
          m_output(StyleFor(options.json), GetModuleDisplayName()),
          m_gang(rig, package, log, options.continuous,
                 [this](std::size_t, const std::string&) -> ProgressPage& {
                     return m_pages.emplace_back(m_wakeup, m_options.answer.value_or(false));
                 }),
          m_records(recorder) {
        if (options.outputClosed) {
            m_output.StreamMissing();
        }
        m_gang.SetRecorder(recorder, StationName(options.records));
    }

    int Run();

  private:
    void Draw(const std::vector<GangEvent>& events);
    // Prints what the pages said since the last look, and the bars.
    void DrainPages();
    // Waits for a page, a signal or the next poll. False when a signal came.
    bool Wait(std::uint32_t nextPoll);
    // Lets the devices and the marker go, and returns the exit status.
    int End(bool ok);

    const UpdateOptions& m_options;
    DeviceRig& m_rig;
    CGangOutput m_output;
    CStopSignal m_stop;
    platform::Wakeup m_wakeup;      // any page's news
    std::deque<CGangPage> m_pages;  // one per place; a deque keeps them where they are
    CGangStation m_gang;            // after the pages: its runs end before they go
    CRecordsReport m_records;
    int m_nRuns = 0;
};

int CGangSession::Run() {
    std::string error;
    if (!m_gang.Open(error)) {
        m_output.Error(error);
        m_output.Ended(RunOutcome::Failure, error);
        return End(false);
    }
    {
        // Workers inherit the mask: the signals reach only this thread.
        const platform::BlockStopSignals blocked;
        Draw(m_gang.Start());
    }
    if (!m_options.continuous && m_gang.Places().empty()) {
        m_output.Message(std::nullopt, MSG_NO_DEVICE);
        m_output.Ended(RunOutcome::Failure, MSG_NO_DEVICE);
        return End(false);
    }
    if (m_options.continuous) {
        m_output.Notice(NOTICE_NEXT_DEVICE);
    }
    Clock& clock = m_gang.PollClock();
    std::uint32_t nextPoll = clock.TickCount() + POLL_INTERVAL_MS;
    while (!m_gang.Finished()) {
        if (!Wait(nextPoll)) {
            Draw(m_gang.StopAll());
            break;
        }
        DrainPages();
        Draw(m_gang.Collect());
        m_records.Say(m_output);
        const std::uint32_t now = clock.TickCount();
        if (m_options.continuous && static_cast<std::int32_t>(now - nextPoll) >= 0) {
            nextPoll = now + POLL_INTERVAL_MS;
            const platform::BlockStopSignals blocked;
            Draw(m_gang.Poll());
        }
    }
    DrainPages();
    m_output.Summary(m_gang.Updated(), m_gang.Failed(), m_gang.Stopped());
    bool ok = !m_gang.LogFailed() && m_gang.Failed() == 0 && m_gang.Stopped() == 0;
    if (!m_options.continuous) {
        ok = ok && m_gang.Unavailable() == 0 && m_gang.Updated() > 0;
    }
    return End(ok);
}

int CGangSession::End(bool ok) {
    m_gang.Close();
    ok = m_records.Finish(m_output) && ok;
    for (const std::string& problem : m_rig.Finish()) {
        m_output.Error(problem);
        ok = false;
    }
    if (m_stop.Raised()) {
        return ExitStatusForSignal(m_stop.Number());
    }
    if (m_output.OutputLost()) {
        return EXIT_OUTPUT_LOST_STATUS;
    }
    return ok ? EXIT_SUCCESS_STATUS : EXIT_FAILURE_STATUS;
}

bool CGangSession::Wait(std::uint32_t nextPoll) {
    Clock& clock = m_gang.PollClock();
    const bool realTime = &clock == &SystemClock::Instance();
    int timeoutMs = static_cast<int>(POLL_INTERVAL_MS);  // a run's end is never waited past
    if (m_options.continuous) {
        const std::uint32_t left = nextPoll - clock.TickCount();
        const std::uint32_t due = static_cast<std::int32_t>(left) > 0 ? left : 0;
        if (realTime) {
            timeoutMs = static_cast<int>(std::min(due, POLL_INTERVAL_MS));
        } else {
            // A virtual clock moves on only when someone sleeps: the wait for the next poll
            // is this sleep, and the pages are only looked at.
            clock.SleepFor(due);
            timeoutMs = 0;
        }
    }
    if (!platform::WaitForAny({&m_wakeup, &m_stop.Wakeup()}, timeoutMs)) {
        // Nothing left to wait with: go on at the poll's pace.
        SystemClock::Instance().SleepFor(POLL_INTERVAL_MS);
    }
    m_wakeup.Drain();
    return !m_stop.Raised();
}

void CGangSession::DrainPages() {
    for (std::size_t index = 0; index < m_pages.size(); ++index) {
        for (const PageNote& note : m_pages[index].Take()) {
            switch (note.kind) {
                case PageNote::Kind::Status:
                    m_output.Status(index, note.text);
                    break;
                case PageNote::Kind::Message:
                    m_output.Message(index, note.text);
                    break;
                case PageNote::Kind::Question:
                    m_output.Question(index, note.text, note.yes);
                    break;
                case PageNote::Kind::Bell:
                    m_output.Bell();
                    break;
            }
        }
        if (const CUpdateRun* run = m_gang.RunAt(index); run != nullptr) {
            m_output.Percent(index, run->m_nPercent.load(std::memory_order_acquire));
        }
    }
}

void CGangSession::Draw(const std::vector<GangEvent>& events) {
    for (const GangEvent& event : events) {
        const GangPlace* place =
            event.kind == GangEvent::Kind::Refused ? nullptr : &m_gang.Places()[event.place];
        switch (event.kind) {
            case GangEvent::Kind::PlaceFound:
                m_output.Place(event.place, place->place);
                break;
            case GangEvent::Kind::RunStarted:
                m_output.Started(event.place, place->devicePath);
                break;
            case GangEvent::Kind::RunEnded: {
                // What the run said on its way comes before its result.
                DrainPages();
                m_output.Percent(event.place, place->percent);
                if (event.record.outcome == RunOutcome::Stopped) {
                    m_output.Message(event.place, MSG_STOPPED);
                }
                if (!event.logError.empty()) {
                    m_output.LogLost(event.place, event.logError);
                }
                m_output.Result(event.place, ++m_nRuns, event.record.outcome, event.message,
                                event.record.devicePath);
                break;
            }
            case GangEvent::Kind::Hints:
                if (!m_options.continuous) {
                    m_output.Message(event.place, MSG_NO_DEVICE);
                }
                for (const std::string& hint : event.hints) {
                    m_output.Hint(event.place, hint);
                }
                break;
            case GangEvent::Kind::Refused:
                for (const std::string& hint : event.hints) {
                    m_output.Hint(std::nullopt, hint);
                }
                break;
        }
    }
}

}  // namespace

int RunGangSession(const UpdateOptions& options, const CUpdatePackage& package, DeviceRig& rig,
                   CRunLog* log, CRunRecorder* recorder) {
    CGangSession session(options, package, rig, log, recorder);
    return session.Run();
}

}  // namespace tarv::cli
