#include "cli/update_command.h"

#include <chrono>
#include <memory>

#include "cli/console_output.h"
#include "cli/console_page.h"
#include "cli/gang_session.h"
#include "cli/output_basics.h"
#include "cli/records_report.h"
#include "cli/stop_signal.h"
#include "package/package.h"
#include "platform/console.h"
#include "rig/startup.h"
#include "station/package_gate.h"
#include "station/poll_state.h"
#include "station/run_log.h"
#include "station/station.h"
#include "update/messages.h"
#include "update/update_run.h"

namespace tarv::cli {
namespace {

QuestionPolicy PolicyFor(std::optional<bool> answer) {
    if (answer) {
        return *answer ? QuestionPolicy::AnswerYes : QuestionPolicy::AnswerNo;
    }
    return platform::IsTerminal(stdin) ? QuestionPolicy::Ask : QuestionPolicy::Decline;
}

// The console's side of the station: starts each run, prints what the run and the station say,
// stops the run on a signal, and in continuous mode waits a poll interval between the station's
// polls, as the wizard's progress page does with its timers.
class CUpdateSession {
  public:
    CUpdateSession(const UpdateOptions& options, CUpdatePackage& package, DeviceRig& rig,
                   CConsoleOutput& output, CRunLog* log, CRunRecorder* recorder)
        : m_options(options),
          m_rig(rig),
          m_output(output),
          m_station(rig, package, log),
          m_page(output, PolicyFor(options.answer)),
          m_records(recorder) {
        m_station.SetRecorder(recorder, StationName(options.records));
    }

    int Run();

  private:
    RunOutcome RunOnce();
    // Polls until a device is to be updated (true), or a signal or the rig ends the wait.
    bool WaitForNextDevice(bool lastRunSucceeded);
    void Hints(const std::vector<std::string>& hints) {
        for (const std::string& hint : hints) {
            m_output.Hint(hint);
        }
    }

    const UpdateOptions& m_options;
    DeviceRig& m_rig;
    CConsoleOutput& m_output;
    CStation m_station;
    CStopSignal m_stop;
    CConsolePage m_page;
    CRecordsReport m_records;

    int m_nRuns = 0;
    bool m_bInterrupted = false;
};

int CUpdateSession::Run() {
    RunOutcome last = RunOutcome::Failure;
    std::vector<std::string> hints;
    bool haveDevice = m_station.Discover(&hints);
    if (!haveDevice) {
        if (m_options.continuous) {
            haveDevice = WaitForNextDevice(false);
        } else {
            m_output.Message(MSG_NO_DEVICE);
            Hints(hints);
            m_output.Ended(RunOutcome::Failure, MSG_NO_DEVICE);
        }
    }
    while (haveDevice) {
        last = RunOnce();
        if (m_bInterrupted || !m_options.continuous || m_station.AllDone()) {
            break;
        }
        // A declined device is left alone like an updated one: asking it again would only get
        // the same answer.
        haveDevice = WaitForNextDevice(last == RunOutcome::Success || last == RunOutcome::Declined);
    }
    // A poll may have left the link open.
    m_station.Link().CloseDevice();
    bool rigOk = true;
    for (const std::string& problem : m_rig.Finish()) {
        m_output.Error(problem);
        rigOk = false;
    }

    bool ok = m_records.Finish(m_output) && rigOk && !m_station.LogFailed();
    if (m_options.continuous) {
        m_output.Summary(m_station.Updated(), m_station.Failed(), m_station.Stopped());
        ok = ok && m_station.Failed() == 0 && m_station.Stopped() == 0;
    } else {
        ok = ok && last == RunOutcome::Success;
    }
    if (m_stop.Raised()) {
        return ExitStatusForSignal(m_stop.Number());
    }
    if (m_output.OutputLost()) {
        return EXIT_OUTPUT_LOST_STATUS;
    }
    return ok ? EXIT_SUCCESS_STATUS : EXIT_FAILURE_STATUS;
}

RunOutcome CUpdateSession::RunOnce() {
    ++m_nRuns;
    m_page.BeginRun();
    m_output.BeginRun();
    CUpdateRun* run = nullptr;
    {
        const platform::BlockStopSignals blocked;
        m_station.SetUnit(m_options.records.unit);
        run = &m_station.StartRun(m_page, m_options.continuous);
    }
    while (!m_page.RunEnded()) {
        if (!platform::WaitForAny({&m_page.Wakeup(), &m_stop.Wakeup()}, -1)) {
            break;  // nothing left to wait with: let the run finish on its own
        }
        if (m_stop.Raised()) {
            // The stop closes the link, so the run fails promptly and says nothing more; a
            // question being asked is answered No.
            run->RequestStop();
            m_page.Cancel();
            m_bInterrupted = true;
            break;
        }
        m_page.Drain();
        if (m_page.TakeProgress()) {
            m_output.Percent(run->m_nPercent.load(std::memory_order_acquire));
        }
    }
    run->Join();
    if (m_page.TakeProgress()) {
        m_output.Percent(run->m_nPercent.load(std::memory_order_acquire));
    }
    m_output.EndRun();

    // The log first: whatever happens to the output, the line is written.
    if (const std::string error = m_station.LogRun(); !error.empty()) {
        m_output.LogLost(error);
    }
    const RunRecord record = m_station.EndRun();
    m_records.Say(m_output);
    std::optional<std::string> message = m_page.LastMessage();
    if (record.outcome == RunOutcome::Stopped) {
        // Whoever stopped it is told what it leaves, never the cable message of the failed step.
        m_output.Message(MSG_STOPPED);
        message = std::string(MSG_STOPPED);
    } else if (!message && !record.message.empty()) {
        message = record.message;
    }
    m_output.Result(m_nRuns, record.outcome, message, m_options.continuous, record.devicePath);
    return record.outcome;
}

bool CUpdateSession::WaitForNextDevice(bool lastRunSucceeded) {
    m_output.Notice(NOTICE_NEXT_DEVICE);
    for (;;) {
        if (!m_stop.SleepFor(m_station.PollClock(), POLL_INTERVAL_MS)) {
            m_bInterrupted = true;
            return false;
        }
        std::vector<std::string> hints;
        const PollAction action = m_station.Poll(lastRunSucceeded, &hints);
        Hints(hints);
        m_records.Say(m_output);
        if (action == PollAction::StartRun) {
            return true;
        }
    }
}

}  // namespace

int RunUpdateCommand(const UpdateOptions& options) {
    CConsoleOutput output(StyleFor(options.json), GetModuleDisplayName());
    if (options.outputClosed) {
        output.StreamMissing();
    }
    const CStopSignal stop;
    // An update that ends before its first run still ends with one result (or the summary).
    const auto endEarly = [&](RunOutcome outcome, std::string_view message, int status) {
        if (options.continuous) {
            output.Summary(0, 0, 0);
        } else {
            output.Ended(outcome, message);
        }
        return status;
    };

    // A log that cannot be written is said at once, before any device is touched.
    std::string error;
    std::unique_ptr<CRunLog> log = OpenRunLogIfAsked(options.logPath, error);
    if (!error.empty()) {
        output.Error(error);
        return endEarly(RunOutcome::Failure, error, EXIT_FAILURE_STATUS);
    }
    // The run database never stops a run: what goes wrong with it is the recorder's to say.
    std::unique_ptr<CRunRecorder> recorder = MakeRecorder(options.records, error);
    if (!error.empty()) {
        output.Error(RecordsNotKeptText(error));
    }
    std::unique_ptr<DeviceRig> rig = MakeRig(options.simulate, options.sim, error);
    if (!rig) {
        output.Error(error);
        return endEarly(RunOutcome::Failure, error, EXIT_USAGE_STATUS);
    }

    LoadOptions load = DefaultLoadOptions();
    if (!options.packagePath.empty()) {
        load.packagePath = options.packagePath;
    }
    // The map's scramble table comes from the runs' clock, as in the wizard: on the simulator's
    // virtual clock a demo writes the same bytes every time, on any system.
    load.clock = &rig->RunClock();
    CUpdatePackage package;
    const PackageVerdict verdict = OpenUpdatePackage(package, load, options.sha256);
    if (!verdict.ok()) {
        output.Message(verdict.message);
        if (!verdict.hint.empty()) {
            output.Hint(verdict.hint);
        }
        return endEarly(RunOutcome::Failure, verdict.message, EXIT_FAILURE_STATUS);
    }
    // A signal that came while the package loaded ends the program before any device is touched.
    if (stop.Raised()) {
        return endEarly(RunOutcome::Stopped, MSG_STOPPED, ExitStatusForSignal(stop.Number()));
    }

    if (options.gang) {
        return RunGangSession(options, package, *rig, log.get(), recorder.get());
    }
    CUpdateSession session(options, package, *rig, output, log.get(), recorder.get());
    return session.Run();
}

}  // namespace tarv::cli
