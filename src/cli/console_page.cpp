/*
 * Turns the update run's page calls, made on its worker thread, into console output and into
 * signals for the main thread. Status texts and message boxes go straight to CConsoleOutput. A
 * progress post or the run's end only sets an atomic flag and notifies m_wakeup; the main thread
 * reads these flags with TakeProgress and RunEnded. Yes/no boxes go to Ask, which answers from the
 * QuestionPolicy or prompts on standard input. BeginRun must come before each run to clear the
 * flags and the last message.
 */
#include "cli/console_page.h"

#include <algorithm>
#include <cctype>

namespace tarv::cli {
namespace {

// Strips leading and trailing whitespace and lowercases, so " Yes\n" becomes "yes"; the casts to
// unsigned char keep isspace and tolower defined for bytes above 127.
std::string Trimmed(std::string text) {
    const auto space = [](unsigned char c) { return std::isspace(c) != 0; };
    text.erase(text.begin(), std::find_if_not(text.begin(), text.end(), space));
    text.erase(std::find_if_not(text.rbegin(), text.rend(), space).base(), text.end());
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

CConsolePage::CConsolePage(CConsoleOutput& output, QuestionPolicy policy)
    : m_output(output), m_policy(policy) {}

void CConsolePage::BeginRun() {
    m_bProgressPosted.store(false);
    m_bRunEnded.store(false);
    const std::lock_guard guard(m_messageMutex);
    m_lastMessage.reset();
}

void CConsolePage::SetStatusText(std::string_view text) {
    m_output.Status(text);
}

void CConsolePage::PostProgress() {
    // The release store pairs with the acq_rel exchange in TakeProgress, so a post made before the
    // notify is seen after the wakeup.
    m_bProgressPosted.store(true, std::memory_order_release);
    m_wakeup.Notify();
}

MessageAnswer CConsolePage::ShowMessage(std::string_view text, MessageButtons buttons) {
    if (buttons == MessageButtons::YesNo) {
        return Ask(text);
    }
    {
        const std::lock_guard guard(m_messageMutex);
        // Only OK boxes are kept as the last message; yes/no questions returned above.
        m_lastMessage = std::string(text);
    }
    m_output.Message(text);
    return MessageAnswer::Ok;
}

void CConsolePage::ArmRunEndTimer() {
    m_bRunEnded.store(true, std::memory_order_release);
    m_wakeup.Notify();
}

void CConsolePage::PlaySuccessSound() {
    m_output.Bell();
}

bool CConsolePage::TakeProgress() {
    // Reading and clearing in one exchange means a post that arrives between a read and a clear
    // cannot be lost.
    return m_bProgressPosted.exchange(false, std::memory_order_acq_rel);
}

bool CConsolePage::RunEnded() const {
    return m_bRunEnded.load(std::memory_order_acquire);
}

std::optional<std::string> CConsolePage::LastMessage() const {
    const std::lock_guard guard(m_messageMutex);
    return m_lastMessage;
}

void CConsolePage::Cancel() {
    m_cancel.Notify();
}

MessageAnswer CConsolePage::Ask(std::string_view text) {
    switch (m_policy) {
        case QuestionPolicy::AnswerYes:
            m_output.Question(text, true);
            return MessageAnswer::Yes;
        case QuestionPolicy::AnswerNo:
        case QuestionPolicy::Decline:
            m_output.Question(text, false);
            return MessageAnswer::No;
        case QuestionPolicy::Ask:
            break;
    }
    for (;;) {
        m_output.Prompt(text);
        const std::optional<std::string> line = platform::ReadStandardInputLine(m_cancel);
        // When no line is read, the answer counts as "no", so the loop ends instead of prompting
        // forever.
        const std::string answer = line ? Trimmed(*line) : "no";
        // Any other answer, "maybe" for instance, prompts again; of the four accepted words, those
        // starting with 'y' mean yes.
        if (answer == "y" || answer == "yes" || answer == "n" || answer == "no") {
            const bool yes = answer[0] == 'y';
            m_output.Answered(text, yes);
            return yes ? MessageAnswer::Yes : MessageAnswer::No;
        }
    }
}

}  // namespace tarv::cli
