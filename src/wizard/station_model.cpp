#include "wizard/station_model.h"

#include <iostream>

#include "base/clock.h"
#include "package/package.h"
#include "station/gang_row_page.h"
#include "station/poll_state.h"
#include "station/run_log.h"
#include "wizard/station_texts.h"
#include "wizard/trace.h"

namespace tarv {

// One place's page: called on its run's worker; every request is one post to the window.
class StationModel::RowPage final : public CGangRowPage {
  public:
    explicit RowPage(StationModel& model) : CGangRowPage(model.m_bRewrite), m_model(model) {}

    void ArmRunEndTimer() override { m_model.m_view.PostRunEnded(); }
    void PlaySuccessSound() override { m_model.m_view.PostSuccessSound(); }

  private:
    void RequestRedraw() override {
        // Many rows' posts before the window gets to them make one redraw.
        if (!m_model.m_bRedrawPosted.exchange(true)) {
            m_model.m_view.PostRedraw();
        }
    }

    StationModel& m_model;
};

StationModel::StationModel(StationView& view, DeviceRig& rig, const CUpdatePackage& package,
                           CRunLog* log, RunRecords* records)
    : m_view(view), m_pRecords(records) {
    m_gang = std::make_unique<CGangStation>(
        rig, package, log, /*continuous=*/true,
        [this](std::size_t index, const std::string& place) -> ProgressPage& {
            return PageFor(index, place);
        });
    if (m_pRecords != nullptr) {
        m_gang->SetRecorder(m_pRecords->Recorder(), m_pRecords->StationName());
    }
}

StationModel::~StationModel() {
    // The runs end before their pages go; what the stop returns is not drawn.
    m_gang->StopAll();
    m_gang->Close();
    m_gang.reset();
}

bool StationModel::Open(std::string& error) {
    return m_gang->Open(error);
}

void StationModel::Begin() {
    Draw(m_gang->Start());
    ShowHints();  // a notice of the start-up's
    Refresh();
}

ProgressPage& StationModel::PageFor(std::size_t index, const std::string& place) {
    m_view.AddRow(index, place);
    StationRow& row = m_rows.emplace_back();
    row.place = place;
    SetCell(index, COL_VERSIONS, std::string(ROW_NO_VERSIONS));
    SetCell(index, COL_STATUS, std::string(ROW_WAITING));
    return m_pages.emplace_back(*this);
}

void StationModel::OnPollTimer() {
    if (m_bStopping) {
        return;
    }
    if (!Writing()) {
        m_view.AllowSessionEnd();
    }
    Draw(m_gang->Collect());
    Clock& clock = m_gang->PollClock();
    if (&clock != &SystemClock::Instance()) {
        // A virtual clock moves on only when someone sleeps: the timer's period is the poll's.
        clock.SleepFor(POLL_INTERVAL_MS);
    }
    Draw(m_gang->Poll());
    Refresh();
}

void StationModel::OnRedraw() {
    m_bRedrawPosted.store(false);
    if (!m_bStopping) {
        Refresh();
    }
}

void StationModel::OnRunEnded() {
    // The worker posts this just before it sets its flag: Collect takes the run once the flag is
    // there, else the poll timer does.
    if (!m_bStopping) {
        Draw(m_gang->Collect());
        Refresh();
    }
}

void StationModel::Draw(const std::vector<GangEvent>& events) {
    // The hints of the latest events replace the ones before.
    std::vector<std::string> hints;
    for (const GangEvent& event : events) {
        const std::string& place = m_rows[event.place].place;
        switch (event.kind) {
            case GangEvent::Kind::RunStarted:
                m_pages[event.place].ForgetMessage();
                TraceLine("gang", place + " started");
                break;
            case GangEvent::Kind::RunEnded: {
                // The run's last status first: a run that ended between two redraws would go
                // straight to "waiting for the next device" and never show how it ended.
                ShowStatus(event.place, m_pages[event.place].Status());
                const std::string result = ResultText(event.record.outcome, event.message);
                SetCell(event.place, COL_RESULT, result);
                TraceLine("gang", place + " " + result);
                if (!event.logError.empty()) {
                    m_bLogLost = true;
                    const std::string text = RunNotLoggedText(event.logError);
                    std::cerr << GetModuleDisplayName() << ": " << text << '\n';
                    hints.push_back(text);
                }
                break;
            }
            case GangEvent::Kind::Hints:
            case GangEvent::Kind::Refused:
                for (const std::string& hint : event.hints) {
                    hints.push_back(hint);
                    TraceLine("hint", hint);
                }
                break;
            case GangEvent::Kind::PlaceFound:
                break;
        }
    }
    if (!hints.empty()) {
        m_hints = std::move(hints);
        ShowHints();
    }
}

void StationModel::ShowHints() {
    std::vector<std::string> shown = m_hints;
    if (m_pRecords != nullptr) {
        shown.insert(shown.end(), m_pRecords->Notices().begin(), m_pRecords->Notices().end());
    }
    if (shown != m_shownHints) {
        m_shownHints = std::move(shown);
        m_view.ShowHints(m_shownHints);
    }
}

void StationModel::Refresh() {
    const std::vector<GangPlace>& places = m_gang->Places();
    for (std::size_t index = 0; index < places.size() && index < m_rows.size(); ++index) {
        const GangPlace& place = places[index];
        std::optional<std::array<std::string, 3>> versions = place.deviceVersions;
        std::int32_t percent = place.percent;
        std::string status = m_pages[index].Status();
        if (const CUpdateRun* run = m_gang->RunAt(index); run != nullptr) {
            percent = run->m_nPercent.load(std::memory_order_acquire);
            versions = ReplyVersions(run->DeviceInfo());
            // A message the run would have shown in a box: in the row until the run's result.
            if (const std::string message = m_pages[index].Message(); !message.empty()) {
                SetCell(index, COL_RESULT, message);
            }
        } else if (place.state == GangPlace::State::Waiting && place.lastOutcome) {
            status = ROW_WAITING_NEXT;
        }
        if (versions) {
            SetCell(index, COL_VERSIONS, VersionsText(*versions));
        }
        if (StationRow& row = m_rows[index]; percent != row.percent) {
            row.percent = percent;
            m_view.ShowPercent(index, percent);
        }
        ShowStatus(index, status);
    }
    // The session's counts, then today's of this station from the run database, which a
    // restart keeps.
    std::string counters = CountersText(m_gang->Updated(), m_gang->Failed(), m_gang->Stopped());
    if (m_pRecords != nullptr) {
        if (m_pRecords->Collect()) {
            ShowHints();
        }
        if (const std::string today = m_pRecords->TodayText(); !today.empty()) {
            counters += "    " + today;
        }
    }
    if (counters != m_counters) {
        m_counters = counters;
        m_view.ShowCounters(counters);
        TraceLine("counters", counters);
    }
}

void StationModel::SetCell(std::size_t row, StationColumn column, const std::string& text) {
    StationRow& shown = m_rows[row];
    std::string* cell = column == COL_VERSIONS ? &shown.versions
                        : column == COL_STATUS ? &shown.status
                        : column == COL_RESULT ? &shown.result
                                               : &shown.place;
    if (*cell != text) {
        *cell = text;
        m_view.ShowCell(row, column, text);
    }
}

void StationModel::ShowStatus(std::size_t row, const std::string& status) {
    if (!status.empty() && status != m_rows[row].status) {
        SetCell(row, COL_STATUS, status);
        TraceLine("status", "[" + m_rows[row].place + "] " + status);
    }
}

StationClose StationModel::OnClose() {
    // A signal, or the session's end, that came while the operator was asked has stopped the
    // runs: the window goes.
    if (m_bStopping) {
        return StationClose::Close;
    }
    if (m_bAsking) {
        return StationClose::Ignored;
    }
    // The polls and the runs go on while the operator is asked.
    if (m_gang->Busy()) {
        m_bAsking = true;
        const bool yes = m_view.AskStopQuestion();
        m_bAsking = false;
        if (!yes && !m_bStopping) {
            return StationClose::Stay;
        }
    }
    StopRuns();
    return StationClose::Close;
}

bool StationModel::Writing() const {
    for (std::size_t index = 0; index < m_gang->Places().size(); ++index) {
        const CUpdateRun* run = m_gang->RunAt(index);
        if (run != nullptr && run->m_bFinished.load(std::memory_order_acquire) == 0 &&
            run->m_bResetSent.load(std::memory_order_acquire)) {
            return true;
        }
    }
    return false;
}

void StationModel::StopRuns() {
    if (m_bStopping) {
        return;
    }
    m_bStopping = true;
    m_view.StopPolling();
    // A stop closes each run's link at once, so the wait for the workers is short.
    Draw(m_gang->StopAll());
    Refresh();
}

int StationModel::ExitStatus() const {
    // A stopped run is not a failure, but the device it left is not updated either.
    return m_gang->Failed() == 0 && m_gang->Stopped() == 0 && !m_gang->LogFailed() && !m_bLogLost
               ? 0
               : 1;
}

std::string StationPackageText(const CUpdatePackage& package) {
    return std::string(STATION_PACKAGE_VERSIONS) + VersionsText(PackageVersions(package));
}

}  // namespace tarv
