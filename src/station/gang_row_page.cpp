/*
 * Keeps a gang row's status and run message for the window: the worker stores each under the mutex
 * and then asks for a redraw, and the window reads copies through Status and Message. A yes/no
 * question gets its answer at once from the shared check box. Free functions build the row's cells
 * and the window's counters.
 */
#include "station/gang_row_page.h"

namespace tarv {

void CGangRowPage::SetStatusText(std::string_view text) {
    {
        const std::lock_guard guard(m_mutex);
        m_status = text;
    }
    // The lock is already released here, so the redraw request is never made while the worker
    // holds the mutex.
    RequestRedraw();
}

MessageAnswer CGangRowPage::ShowMessage(std::string_view text, MessageButtons buttons) {
    {
        const std::lock_guard guard(m_mutex);
        m_message = text;
    }
    RequestRedraw();
    if (buttons == MessageButtons::YesNo) {
        return m_rewrite.load() ? MessageAnswer::Yes : MessageAnswer::No;
    }
    return MessageAnswer::Ok;
}

std::string CGangRowPage::Status() const {
    const std::lock_guard guard(m_mutex);
    return m_status;
}

std::string CGangRowPage::Message() const {
    const std::lock_guard guard(m_mutex);
    return m_message;
}

void CGangRowPage::ForgetMessage() {
    const std::lock_guard guard(m_mutex);
    m_message.clear();
}

std::string VersionsText(const std::array<std::string, 3>& versions) {
    return versions[0] + " / " + versions[1] + " / " + versions[2];
}

std::string ResultText(RunOutcome outcome, const std::string& message) {
    std::string text = OutcomeName(outcome);
    if (outcome != RunOutcome::Success && !message.empty()) {
        text += ": " + message;
    }
    return text;
}

std::string CountersText(int updated, int failed, int stopped) {
    std::string text =
        "Updated: " + std::to_string(updated) + "    Failed: " + std::to_string(failed);
    if (stopped > 0) {
        // Example: CountersText(3, 1, 0) gives "Updated: 3    Failed: 1"; with stopped at 2 it
        // adds "    Stopped: 2".
        text += "    Stopped: " + std::to_string(stopped);
    }
    return text;
}

}  // namespace tarv
