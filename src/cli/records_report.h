// The run database's side of a console session: what the recorder has to tell the operator,
// printed as it comes (each text once), and at the end whether every run's row went in.
#pragma once

#include <string>

#include "rundb/run_recorder.h"

namespace tarv::cli {

class CRecordsReport {
  public:
    explicit CRecordsReport(CRunRecorder* recorder) : m_pRecorder(recorder) {}

    template <class Output>
    void Say(Output& output) {
        if (m_pRecorder != nullptr) {
            for (const std::string& text : m_pRecorder->TakeNotices()) {
                output.Error(text);
            }
        }
    }

    // Waits a while for the rows still queued. False, having said how many, when some run is
    // not in the database: the exit status says so, as for a lost log line.
    template <class Output>
    bool Finish(Output& output) {
        if (m_pRecorder == nullptr) {
            return true;
        }
        m_pRecorder->Flush(RECORDER_FINAL_WAIT);
        Say(output);
        if (const std::uint64_t lost = m_pRecorder->Unwritten(); lost > 0) {
            output.Error(RecordsLostText(lost, m_pRecorder->Path()));
            return false;
        }
        return true;
    }

  private:
    CRunRecorder* m_pRecorder;
};

}  // namespace tarv::cli
