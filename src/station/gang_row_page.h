// The page of one place's run in gang mode, for both front ends' station windows. It is called
// on the run's worker, and nothing here waits or touches a window: the status and the run's
// message are kept under a lock for the window to read when it redraws, there is no box (a
// failure's message reaches the row with the run's end), and the version question is answered
// by the window's check box.
#pragma once

#include <array>
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "update/progress_page.h"
#include "update/update_run.h"

namespace tarv {

class CGangRowPage : public ProgressPage {
  public:
    // `rewrite` (the check box: rewrite a device that already has the package's versions) must
    // outlive the page.
    explicit CGangRowPage(const std::atomic<bool>& rewrite) : m_rewrite(rewrite) {}

    void SetStatusText(std::string_view text) final;
    void PostProgress() final { RequestRedraw(); }
    MessageAnswer ShowMessage(std::string_view text, MessageButtons buttons) final;

    std::string Status() const;
    // The message of the run going, empty when it had none; forgotten when the next run starts.
    std::string Message() const;
    void ForgetMessage();

  protected:
    // Asks the window to redraw the row; called on the worker, never waits.
    virtual void RequestRedraw() = 0;

  private:
    const std::atomic<bool>& m_rewrite;
    mutable std::mutex m_mutex;  // guards m_status and m_message
    std::string m_status;
    std::string m_message;
};

// A row's "Device versions" cell: program / sound / map.
std::string VersionsText(const std::array<std::string, 3>& versions);
// A row's "Last result" cell: the outcome, and a failure's message after it.
std::string ResultText(RunOutcome outcome, const std::string& message);
// The station window's counters: "Updated: N    Failed: M", and "    Stopped: K" once a run was
// stopped (neither updated nor failed).
std::string CountersText(int updated, int failed, int stopped);

}  // namespace tarv
