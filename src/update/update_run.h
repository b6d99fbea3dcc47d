// One update of one device: the run that the progress page starts on its worker thread.
//
// Read this header first. `CUpdateRun` queries the device, resets it into its update mode,
// reconnects, checks the package, writes the map and sound areas and the two records, and sends
// the finish command (not in continuous mode). It talks to its page only through `ProgressPage`,
// from the worker thread; the page reads the percentage, the result and the finished flag from
// the run's atomics.
//
// A run can be asked to stop at any time: the link is closed at once, so every exchange fails as
// with an unplugged device, each wait ends, and the run says nothing more to its page. The
// destructor stops and joins the worker, so no thread outlives its run.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "base/clock.h"
#include "link/commands.h"
#include "link/hid_link.h"
#include "package/package.h"
#include "platform/sleep_inhibitor.h"
#include "update/progress.h"
#include "update/progress_page.h"
#include "update/write_plan.h"

namespace tarv {

struct ValidationResult;

// Fixed waits of a run.
inline constexpr std::uint32_t RUN_WAIT_AFTER_RESET_MS = 2000;
inline constexpr int RUN_RECONNECT_ATTEMPTS = 150;
inline constexpr std::uint32_t RUN_RECONNECT_INTERVAL_MS = 100;
inline constexpr std::uint32_t RUN_WAIT_AFTER_RECONNECT_MS = 1000;

enum class RunOutcome {
    Running,   // not finished yet
    Success,   // "Updata success !"
    Failure,   // a step failed; the run's message says which
    Declined,  // the device had the package's versions and the user said No: nothing rewritten
    Stopped,  // the operator (or a signal) stopped it; from the reset on the device needs a new run
};

// "success", "failure", "declined" or "stopped": the name of an outcome in the JSON output and
// the log ("failure" for a run still running, which has no result yet).
const char* OutcomeName(RunOutcome outcome);

// The steps of a run, in their order, as its record times them. Query: the device query (the
// wait for the user's answer to the version question is in no step). Reset: the reset command,
// the wait after it, the reconnection and the wait after that. Checks: the package checks and
// the address record. Map, Sound: each area's erase and write. Records: the check record and
// the header record (in continuous mode with the link's close, which is the finish command's
// otherwise). Finish: the finish command.
enum class RunStep { Query, Reset, Checks, Map, Sound, Records, Finish };
inline constexpr std::size_t RUN_STEP_COUNT = 7;
// "query", "reset", "checks", "map", "sound", "records", "finish"
const char* RunStepName(RunStep step);

class CUpdateRun final : public PageWriteHooks {
  public:
    // `link`, `package`, `page` and `clock` must outlive the run. In continuous mode the run
    // sends no finish command.
    CUpdateRun(CHidLink& link, const CUpdatePackage& package, ProgressPage& page, Clock& clock,
               bool continuousMode);
    ~CUpdateRun() override;
    CUpdateRun(const CUpdateRun&) = delete;
    CUpdateRun& operator=(const CUpdateRun&) = delete;

    // From the reset to the end of the run the run holds a sleep inhibitor lock from
    // `inhibitor` (none when null, the default). Before Start; it must outlive the run.
    void SetInhibitor(SleepInhibitor* inhibitor) { m_pInhibitor = inhibitor; }

    // Starts UpdateThreadProc on the run's worker thread. Once per run.
    void Start();
    // Asks the run to end: closes the link at once; the run then fails without another message.
    // Safe from any thread, also before Start and after the run has finished.
    void RequestStop();
    // Waits until the worker has ended (at once when it never started).
    void Join();

    // The worker's procedure: the run, then its result on the page. Returns 1.
    std::int32_t UpdateThreadProc();
    // The run proper. Returns 1 on success, 0 on failure or when declined.
    std::int32_t RunUpdate();
    // Checks the package, then writes the address record, the map area and the sound area.
    // Returns 0 when all of it succeeded, -1 otherwise (having shown its message, if any).
    std::int32_t CheckAndWriteSections(std::array<std::uint32_t, 3>& lengths,
                                       std::array<std::uint32_t, 3>& checks);

    // What the page reads. Written by the worker only (release), read by anyone (acquire).
    // The bar's percentage; it never goes back within a run.
    std::atomic<std::int32_t> m_nPercent{0};
    // The model's estimate (the start value of the checks, worn down by each erase and each
    // 16 KiB). The status line shows it until the run has timed enough of its own writes.
    std::atomic<std::uint32_t> m_nTimeLeft{0};
    // The time left that the status line last showed, in ms: the model's until the run has timed
    // enough of its own writes, then the run's own pace applied to what is left.
    std::atomic<std::uint32_t> m_nShownTimeLeft{0};
    std::atomic<std::int32_t> m_bSuccess{0};
    std::atomic<std::int32_t> m_bFinished{0};
    // Set right before the reset command goes out: from then on a stop leaves the device without
    // valid data, to be updated again.
    std::atomic<bool> m_bResetSent{false};

    // Valid once m_bFinished is 1, or once Failed() holds: a failure is the run's outcome from
    // the moment it happens. A run asked to stop that did not end in success, a decline or an
    // earlier failure is Stopped, whatever its last exchange failed with.
    RunOutcome Outcome() const;
    // The last message box text of the run (shown or, after a stop, not), empty when none.
    std::string LastMessage() const;
    // True once a step has failed (not as the effect of a stop). Set, with the message and the
    // tick, before the failure's message box is asked for, so that the run's record is complete
    // while the box waits for the user.
    bool Failed() const { return m_bFailed.load(std::memory_order_acquire); }
    // The clock's tick when the run failed, or else when it finished; valid once Failed() or
    // m_bFinished holds.
    std::uint32_t EndTick() const { return m_nEndTick.load(std::memory_order_acquire); }
    // The device's answer to the query at the start (0xFF where it sent nothing).
    InfoReply DeviceInfo() const;
    // Milliseconds each step took on the run's clock, indexed by RunStep: -1 for a step the run
    // did not reach, 0 for an area the package does not carry and for the finish in continuous
    // mode, which sends none. Final once Failed() or m_bFinished holds: a failure closes its
    // step before its box waits, a stop closes it where the run ends. The steps reached add up
    // to the run's time to EndTick, less the version question's wait for the user.
    std::array<std::int64_t, RUN_STEP_COUNT> StepTimes() const;

    bool StopRequested() const { return m_stop.stop_requested(); }

  private:
    // PageWriteHooks: the percentage every 1024 bytes, the estimate every 16384 bytes.
    void OnKilobyte() override;
    void OnSixteenKilobytes() override;

    // Erases and writes one area from `bytes`; 0, or -1 after the failing step's message.
    std::int32_t WriteArea(const AreaPlan& area, std::span<const std::uint8_t> bytes,
                           std::string_view eraseFailed, std::string_view writeFailed);
    // EraseBlocks and WritePages, timed for the estimate; their results are the link's.
    std::int32_t TimedErase(std::uint32_t firstBlock, std::uint32_t blockCount);
    std::int32_t TimedWrite(std::span<const std::uint8_t> data, std::uint32_t firstPage,
                            std::uint32_t pageCount);
    void SetStatus(std::string_view text);
    // Sets the percentage, never below one this run has set already.
    void StorePercent(std::int32_t percent);
    // StorePercent, then tells the page.
    void PostPercent(std::int32_t percent);
    void Fail(std::string_view message);
    bool Wait(std::uint32_t ms);
    // Opens the device: a new unit at the query, the same unit after its reset.
    std::int32_t Open(bool sameUnit);

    // The step under way starts now; the one before, when still open, ends now.
    void BeginStep(RunStep step);
    // The step under way ends at `tick` (when one is).
    void EndStep(std::uint32_t tick);
    void EndStep() { EndStep(m_clock.TickCount()); }
    // A step with nothing to do: 0 ms.
    void SkipStep(RunStep step);

    // The steps of RunUpdate and CheckAndWriteSections, in their order. Each that fails has
    // shown its message (none after a stop) and returns false.
    InfoReply QueryDevice();                   // opens the link; the answer, 0xFF where none
    bool UserDeclines(const InfoReply& info);  // the versions are there and the user says No
    bool ResetIntoUpdateMode();                // sends nothing when a stop came first
    bool Reconnect();                          // the wait for the device in its update mode
    void PlanPace(const ValidationResult& validation);  // what the pace estimate will time
    bool WriteAddresses();                              // the address record
    bool WriteRecords(const std::array<std::uint32_t, 3>& lengths,
                      const std::array<std::uint32_t, 3>& checks);  // check, then header record
    bool WriteRecord(std::uint32_t block, std::span<const std::uint8_t> record,
                     std::string_view eraseFailed, std::string_view writeFailed);
    bool Finish();  // the finish command (not in continuous mode); false after a stop

    CHidLink& m_link;
    const CUpdatePackage& m_package;
    ProgressPage& m_page;
    Clock& m_clock;
    const bool m_bContinuousMode;
    SleepInhibitor* m_pInhibitor = nullptr;

    UpdateProgress m_progress;            // the worker's alone
    CPaceEstimate m_pace;                 // the worker's alone
    std::uint32_t m_nWriteStartTick = 0;  // when the write call under way sent its command
    std::uint32_t m_nCallKilobytes = 0;   // its 1024-byte hooks so far
    std::stop_source m_stop;
    std::atomic<bool> m_bDeclined{false};
    std::atomic<bool> m_bFailed{false};
    std::atomic<std::uint32_t> m_nEndTick{0};
    mutable std::mutex m_resultMutex;  // guards the two below
    std::string m_lastMessage;
    InfoReply m_deviceInfo;
    mutable std::mutex m_stepMutex;  // guards the three below; the worker writes, anyone reads
    std::array<std::int64_t, RUN_STEP_COUNT> m_stepTimes;
    std::optional<RunStep> m_openStep;
    std::uint32_t m_nStepStartTick = 0;
    std::jthread m_worker;
};

}  // namespace tarv
