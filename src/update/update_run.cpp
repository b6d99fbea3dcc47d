#include "update/update_run.h"

#include <algorithm>

#include "base/random.h"
#include "update/messages.h"
#include "update/records.h"
#include "update/validation.h"

namespace tarv {
namespace {

constexpr std::uint32_t WAIT_SLICE_MS = 20;

std::uint32_t BlockOf(std::uint32_t flashAddress) {
    return (flashAddress - FLASH_BASE) / FLASH_BLOCK_SIZE;
}

}  // namespace

const char* OutcomeName(RunOutcome outcome) {
    switch (outcome) {
        case RunOutcome::Success:
            return "success";
        case RunOutcome::Declined:
            return "declined";
        case RunOutcome::Stopped:
            return "stopped";
        case RunOutcome::Running:
        case RunOutcome::Failure:
            break;
    }
    return "failure";
}

const char* RunStepName(RunStep step) {
    switch (step) {
        case RunStep::Query:
            return "query";
        case RunStep::Reset:
            return "reset";
        case RunStep::Checks:
            return "checks";
        case RunStep::Map:
            return "map";
        case RunStep::Sound:
            return "sound";
        case RunStep::Records:
            return "records";
        case RunStep::Finish:
            break;
    }
    return "finish";
}

CUpdateRun::CUpdateRun(CHidLink& link, const CUpdatePackage& package, ProgressPage& page,
                       Clock& clock, bool continuousMode)
    : m_link(link),
      m_package(package),
      m_page(page),
      m_clock(clock),
      m_bContinuousMode(continuousMode) {
    m_deviceInfo.bytes.fill(0xFF);
    m_stepTimes.fill(-1);
}

CUpdateRun::~CUpdateRun() {
    if (m_worker.joinable()) {
        RequestStop();
        m_worker.join();
    }
}

void CUpdateRun::Start() {
    m_worker = std::jthread([this] { UpdateThreadProc(); });
}

void CUpdateRun::RequestStop() {
    if (m_stop.request_stop() && m_bFinished.load(std::memory_order_acquire) == 0) {
        // Whatever the worker is doing with the device fails from here on.
        m_link.CloseDevice();
    }
}

void CUpdateRun::Join() {
    if (m_worker.joinable()) {
        m_worker.join();
    }
}

RunOutcome CUpdateRun::Outcome() const {
    if (m_bFinished.load(std::memory_order_acquire) == 0) {
        return Failed() ? RunOutcome::Failure : RunOutcome::Running;
    }
    if (m_bDeclined.load()) {
        return RunOutcome::Declined;
    }
    if (m_bSuccess.load(std::memory_order_acquire) != 0) {
        return RunOutcome::Success;
    }
    // A stop that came while a failure's box waited does not undo the failure.
    return StopRequested() && !Failed() ? RunOutcome::Stopped : RunOutcome::Failure;
}

std::string CUpdateRun::LastMessage() const {
    const std::lock_guard guard(m_resultMutex);
    return m_lastMessage;
}

InfoReply CUpdateRun::DeviceInfo() const {
    const std::lock_guard guard(m_resultMutex);
    return m_deviceInfo;
}

std::array<std::int64_t, RUN_STEP_COUNT> CUpdateRun::StepTimes() const {
    const std::lock_guard guard(m_stepMutex);
    return m_stepTimes;
}

// --- Step times --------------------------------------------------------------------------------

void CUpdateRun::BeginStep(RunStep step) {
    const std::uint32_t now = m_clock.TickCount();
    EndStep(now);
    const std::lock_guard guard(m_stepMutex);
    m_openStep = step;
    m_nStepStartTick = now;
}

void CUpdateRun::EndStep(std::uint32_t tick) {
    const std::lock_guard guard(m_stepMutex);
    if (m_openStep) {
        // Unsigned difference: right across the tick's wrap.
        m_stepTimes[static_cast<std::size_t>(*m_openStep)] = tick - m_nStepStartTick;
        m_openStep.reset();
    }
}

void CUpdateRun::SkipStep(RunStep step) {
    const std::lock_guard guard(m_stepMutex);
    m_stepTimes[static_cast<std::size_t>(step)] = 0;
}

// --- Talking to the page: never after a stop ---------------------------------------------------

void CUpdateRun::SetStatus(std::string_view text) {
    if (!StopRequested()) {
        m_page.SetStatusText(text);
    }
}

void CUpdateRun::StorePercent(std::int32_t percent) {
    // The records after the areas count their pages again, below the 100 the areas ended on: a
    // bar that went back would tell the operator the update had lost ground.
    m_nPercent.store(std::max(percent, m_nPercent.load(std::memory_order_relaxed)),
                     std::memory_order_release);
}

void CUpdateRun::PostPercent(std::int32_t percent) {
    StorePercent(percent);
    if (!StopRequested()) {
        m_page.PostProgress();
    }
}

void CUpdateRun::Fail(std::string_view message) {
    {
        const std::lock_guard guard(m_resultMutex);
        m_lastMessage = message;
    }
    if (StopRequested()) {
        return;  // the stop made the step fail: no failure of its own
    }
    // The record is complete before the box waits for the user, whose time is not the run's.
    const std::uint32_t now = m_clock.TickCount();
    EndStep(now);
    m_nEndTick.store(now, std::memory_order_release);
    m_bFailed.store(true, std::memory_order_release);
    m_page.ShowMessage(message, MessageButtons::Ok);
}

bool CUpdateRun::Wait(std::uint32_t ms) {
    const std::uint32_t start = m_clock.TickCount();
    while (!StopRequested()) {
        const std::uint32_t elapsed = m_clock.TickCount() - start;
        if (elapsed >= ms) {
            return true;
        }
        m_clock.SleepFor(std::min(ms - elapsed, WAIT_SLICE_MS));
    }
    return false;
}

std::int32_t CUpdateRun::Open(bool sameUnit) {
    if (StopRequested()) {
        return 0;
    }
    const std::int32_t opened = sameUnit ? m_link.ReopenDevice() : m_link.OpenDevice();
    // A stop that came while the device was being opened closed nothing yet: close it here.
    if (opened != 0 && StopRequested()) {
        m_link.CloseDevice();
        return 0;
    }
    return opened;
}

// --- Progress hooks ----------------------------------------------------------------------------

void CUpdateRun::OnKilobyte() {
    // Before the report at offset 1024 x k: 16 x k reports of this call are out.
    m_pace.Writing(16 * std::uint64_t{m_nCallKilobytes}, m_clock.TickCount() - m_nWriteStartTick);
    ++m_nCallKilobytes;
    PostPercent(ProgressPercent(m_progress));
    if (m_progress.unitsDone < m_progress.totalUnits) {
        ++m_progress.unitsDone;
    }
}

void CUpdateRun::OnSixteenKilobytes() {
    const std::uint32_t left = TakeOff(m_nTimeLeft.load(), 512);
    m_nTimeLeft.store(left, std::memory_order_release);
    const std::uint32_t shown = m_pace.TimeLeftMs().value_or(left);
    m_nShownTimeLeft.store(shown, std::memory_order_release);
    SetStatus(ProgressStatusText(m_nPercent.load(), shown));
}

std::int32_t CUpdateRun::TimedErase(std::uint32_t firstBlock, std::uint32_t blockCount) {
    const std::uint32_t start = m_clock.TickCount();
    const std::int32_t erased = EraseBlocks(m_link, firstBlock, blockCount);
    if (erased != 0) {
        m_pace.Erased(blockCount, m_clock.TickCount() - start);
    }
    return erased;
}

std::int32_t CUpdateRun::TimedWrite(std::span<const std::uint8_t> data, std::uint32_t firstPage,
                                    std::uint32_t pageCount) {
    m_nWriteStartTick = m_clock.TickCount();
    m_nCallKilobytes = 0;
    const std::int32_t written = WritePages(m_link, data, firstPage, pageCount, this);
    m_pace.Written(written != 0 ? std::uint64_t{pageCount} * REPORTS_PER_PAGE : 0,
                   m_clock.TickCount() - m_nWriteStartTick);
    return written;
}

// --- The run -----------------------------------------------------------------------------------

// In the order the device sees them: query, reset, reconnection, checks and areas, records,
// finish.
std::int32_t CUpdateRun::RunUpdate() {
    // Whatever ends the run, the link ends closed; a step still open ends with the close.
    const auto end = [this](bool success) {
        m_link.CloseDevice();
        EndStep();
        return success ? 1 : 0;
    };
    BeginStep(RunStep::Query);
    const InfoReply info = QueryDevice();
    EndStep();  // the version question waits for the user, whose time is no step's
    if (UserDeclines(info)) {
        m_bDeclined.store(true);
        return end(false);
    }
    BeginStep(RunStep::Reset);
    // From the reset on the device is being rewritten, and a machine that sleeps now leaves it
    // half written: no sleep until the run is over, on whichever path it ends.
    const std::unique_ptr<InhibitHold> hold =
        m_pInhibitor != nullptr ? m_pInhibitor->Hold(INHIBIT_WHY_UPDATE) : nullptr;
    if (!ResetIntoUpdateMode() || !Reconnect()) {
        return end(false);
    }
    EndStep();
    std::array<std::uint32_t, 3> lengths{SECTION_ABSENT, SECTION_ABSENT, SECTION_ABSENT};
    std::array<std::uint32_t, 3> checks{SECTION_ABSENT, SECTION_ABSENT, SECTION_ABSENT};
    if (CheckAndWriteSections(lengths, checks) != 0) {
        SetStatus(STATUS_TRY_AGAIN);
        return end(false);
    }
    BeginStep(RunStep::Records);
    if (!WriteRecords(lengths, checks)) {
        return end(false);
    }
    if (m_bContinuousMode) {
        // No finish command, which closes the link otherwise: the records' step ends with the
        // close.
        SkipStep(RunStep::Finish);
    } else {
        BeginStep(RunStep::Finish);
    }
    return end(Finish());
}

std::int32_t CUpdateRun::CheckAndWriteSections(std::array<std::uint32_t, 3>& lengths,
                                               std::array<std::uint32_t, 3>& checks) {
    BeginStep(RunStep::Checks);
    m_progress = UpdateProgress{m_progress.basePercent, 0, 0};
    const ValidationResult validation = ValidatePackage(m_package, m_nTimeLeft.load());
    m_progress.totalUnits = validation.progress.totalUnits;
    m_nTimeLeft.store(validation.timeLeftMs, std::memory_order_release);
    if (!validation.ok()) {
        Fail(validation.message);
        return -1;
    }
    lengths = validation.lengths;
    checks = validation.checks;
    PlanPace(validation);
    if (!WriteAddresses()) {
        return -1;
    }
    m_progress.basePercent = validation.progress.basePercent;

    // The map lies above the sound in flash and goes first; the device receives the table and
    // the prepared map, not the map bytes of the package. An area the package does not carry
    // takes no time.
    EndStep();
    if (!validation.mapArea) {
        SkipStep(RunStep::Map);
    } else {
        BeginStep(RunStep::Map);
        if (WriteArea(*validation.mapArea, m_package.MapWorkBuffer(), MSG_MAP_ERASE,
                      MSG_MAP_WRITE) != 0) {
            return -1;
        }
        EndStep();
    }
    if (!validation.soundArea) {
        SkipStep(RunStep::Sound);
    } else {
        BeginStep(RunStep::Sound);
        if (WriteArea(*validation.soundArea,
                      m_package.Image().subspan(m_package.Header().Sound.Offset), MSG_SOUND_ERASE,
                      MSG_SOUND_WRITE) != 0) {
            return -1;
        }
        EndStep();
    }
    PostPercent(100);
    return 0;
}

void CUpdateRun::PlanPace(const ValidationResult& validation) {
    // Every erase and data report from here to the end: the areas, then the two records of a
    // block and a page each.
    std::uint64_t reports = 2 * REPORTS_PER_PAGE;
    std::uint64_t blocks = 2;
    for (const std::optional<AreaPlan>& area : {validation.mapArea, validation.soundArea}) {
        if (area) {
            reports += std::uint64_t{area->pageCount} * REPORTS_PER_PAGE;
            blocks += area->blockCount;
        }
    }
    m_pace.Plan(reports, blocks);
}

bool CUpdateRun::WriteAddresses() {
    const PackageHeader header = m_package.Header();
    const PackageSection& sound = header.Sound;
    const PackageSection& map = header.Map;
    const std::int32_t programBlock =
        static_cast<std::int32_t>(BlockOf(header.Program.FlashAddress));
    const std::int32_t soundBlock =
        sound.Present() ? static_cast<std::int32_t>(BlockOf(sound.FlashAddress)) : 0xFFFF;
    const std::int32_t mapBlock =
        map.Present() ? static_cast<std::int32_t>(BlockOf(map.FlashAddress)) : 0xFFFF;
    if (WriteAddressRecord(m_link, programBlock, soundBlock, mapBlock) != 0) {
        Fail(MSG_ADDRESS_RECORD);
        return false;
    }
    return true;
}

std::int32_t CUpdateRun::WriteArea(const AreaPlan& area, std::span<const std::uint8_t> bytes,
                                   std::string_view eraseFailed, std::string_view writeFailed) {
    StorePercent(ProgressPercent(m_progress));
    SetStatus(STATUS_ERASING);
    PostPercent(m_nPercent.load());
    if (TimedErase(area.firstBlock, area.blockCount) == 0) {
        Fail(eraseFailed);
        return -1;
    }
    m_nTimeLeft.store(TakeOff(m_nTimeLeft.load(), 34 * area.blockCount), std::memory_order_release);
    if (TimedWrite(bytes, area.firstPage, area.pageCount) == 0) {
        Fail(writeFailed);
        return -1;
    }
    return 0;
}

InfoReply CUpdateRun::QueryDevice() {
    Open(false);
    InfoReply info;
    QueryDeviceInfo(m_link, &info);  // a failed query leaves 0xFF, which matches no versions
    const std::lock_guard guard(m_resultMutex);
    m_deviceInfo = info;
    return info;
}

bool CUpdateRun::UserDeclines(const InfoReply& info) {
    // A device that already carries the package's versions is rewritten only when the user says
    // so. The link's lock is free while the user thinks about it.
    return info.MatchesVersionText(m_package.VersionText()) &&
           m_page.ShowMessage(MSG_LATEST_VERSION, MessageButtons::YesNo) == MessageAnswer::No;
}

bool CUpdateRun::ResetIntoUpdateMode() {
    // A stop asked for until now finds the device as it was; the link it closes may still let
    // one report through while it closes, and that must not be the reset.
    if (StopRequested()) {
        return false;
    }
    m_bResetSent.store(true, std::memory_order_release);
    const std::int32_t reset = ResetDevice(m_link);
    m_link.CloseDevice();
    if (reset == 0) {
        Fail(MSG_RESET);
        return false;
    }
    return true;
}

bool CUpdateRun::Reconnect() {
    SetStatus(STATUS_WAITING_FOR_RESET);
    Wait(RUN_WAIT_AFTER_RESET_MS);
    bool reconnected = false;
    for (int attempt = 0; attempt < RUN_RECONNECT_ATTEMPTS && !StopRequested(); ++attempt) {
        reconnected = Open(true) != 0;  // the unit the query found, in its update mode
        Wait(RUN_RECONNECT_INTERVAL_MS);
        if (reconnected) {
            break;
        }
    }
    Wait(RUN_WAIT_AFTER_RECONNECT_MS);
    if (!reconnected || StopRequested()) {
        Fail(MSG_RECONNECT);
        return false;
    }
    return true;
}

bool CUpdateRun::WriteRecords(const std::array<std::uint32_t, 3>& lengths,
                              const std::array<std::uint32_t, 3>& checks) {
    // Each record is masked with words drawn right before it, from the millisecond tick.
    SeededRandom checkRandom(m_clock.TickCount());
    const RecordBytes checkRecord =
        CheckRecord::Make(lengths[1], checks[1], lengths[2], checks[2], checkRandom).Encode();
    if (!WriteRecord(CHECK_RECORD_BLOCK, checkRecord, MSG_CHECK_RECORD_ERASE,
                     MSG_CHECK_RECORD_WRITE)) {
        return false;
    }
    const PackageHeader header = m_package.Header();
    SeededRandom headerRandom(m_clock.TickCount());
    const RecordBytes headerRecord =
        DeviceHeaderRecord::Make(lengths[0], checks[0], header.Sound.FlashAddress,
                                 header.Map.FlashAddress, headerRandom)
            .Encode();
    return WriteRecord(HEADER_RECORD_BLOCK, headerRecord, MSG_HEADER_RECORD_ERASE,
                       MSG_HEADER_RECORD_WRITE);
}

bool CUpdateRun::WriteRecord(std::uint32_t block, std::span<const std::uint8_t> record,
                             std::string_view eraseFailed, std::string_view writeFailed) {
    if (TimedErase(block, 1) == 0) {
        Fail(eraseFailed);
        return false;
    }
    if (TimedWrite(record, block * PAGES_PER_BLOCK, 1) == 0) {
        Fail(writeFailed);
        return false;
    }
    return true;
}

bool CUpdateRun::Finish() {
    if (!m_bContinuousMode && FinishUpdate(m_link) != 0) {
        Fail(MSG_FINISH);
        return false;
    }
    // A stop during the last steps leaves a device that did not hear all of it.
    return !StopRequested();
}

std::int32_t CUpdateRun::UpdateThreadProc() {
    m_progress = UpdateProgress{};
    const std::int32_t result = RunUpdate();
    if (m_bDeclined.load()) {
        m_bSuccess.store(0, std::memory_order_release);
    } else if (result != 0) {
        m_bSuccess.store(1, std::memory_order_release);
        SetStatus(STATUS_SUCCESS);
        if (!StopRequested()) {
            m_page.PlaySuccessSound();
        }
    } else {
        m_bSuccess.store(0, std::memory_order_release);
        SetStatus(STATUS_FAILURE);
    }
    if (!Failed()) {
        const std::uint32_t now = m_clock.TickCount();
        EndStep(now);  // a stop leaves its step open
        m_nEndTick.store(now, std::memory_order_release);
    }
    if (!StopRequested()) {
        m_page.ArmRunEndTimer();
    }
    m_bFinished.store(1, std::memory_order_release);
    return 1;
}

}  // namespace tarv
