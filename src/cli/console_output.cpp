/*
 * Prints one update run's progress, messages and results in one of three styles, with every write
 * taken under m_mutex. In the Terminal style one progress line stays on screen without its
 * newline. Any other text first erases it with ClearLine and, when HasLine says the run's line
 * belongs there, draws it again afterwards, so stderr text never lands in the middle of the bar.
 * m_status and m_nPercent hold what is shown, so a repeated value prints nothing. BeginRun resets
 * them, EndRun ends a drawn line, and the private helpers expect the caller to hold m_mutex.
 */
#include "cli/console_output.h"

#include <utility>

namespace tarv::cli {
namespace {

// Width handed to ProgressBar for the single progress line; the gang's rows use 20.
constexpr int BAR_WIDTH = 24;

}  // namespace

CConsoleOutput::CConsoleOutput(OutputStyle style, std::string displayName, std::FILE* out,
                               std::FILE* err)
    : m_style(style), m_streams(std::move(displayName), out, err) {}

void CConsoleOutput::BeginRun() {
    const std::lock_guard guard(m_mutex);
    m_status.clear();
    // -1 means no percentage shown, so the run's first Percent call with any value other than -1
    // prints.
    m_nPercent = -1;
    m_bInRun = true;
}

void CConsoleOutput::EndRun() {
    const std::lock_guard guard(m_mutex);
    // Ending the drawn line with a newline leaves the last bar on screen, and the next output
    // starts on a fresh line instead of overwriting it.
    if (m_bLineDrawn) {
        m_streams.Write("\n");
        m_bLineDrawn = false;
    }
    m_bInRun = false;
}

void CConsoleOutput::Status(std::string_view text) {
    const std::lock_guard guard(m_mutex);
    // Repeated texts print nothing, which matters most in the Lines and Json styles, where each
    // print is a new line.
    if (text == m_status) {
        return;
    }
    m_status = text;
    switch (m_style) {
        case OutputStyle::Terminal:
            Redraw();
            break;
        case OutputStyle::Lines:
            m_streams.Line(StatusLine(m_status));
            break;
        case OutputStyle::Json:
            m_streams.Event(TextEvent("status", m_status));
            break;
    }
}

std::string CConsoleOutput::StatusText() const {
    const std::lock_guard guard(m_mutex);
    return m_status;
}

void CConsoleOutput::Percent(std::int32_t percent) {
    const std::lock_guard guard(m_mutex);
    if (percent == m_nPercent) {
        return;
    }
    m_nPercent = percent;
    switch (m_style) {
        case OutputStyle::Terminal:
            Redraw();
            break;
        case OutputStyle::Lines:
            m_streams.Line(ProgressLine(percent));
            break;
        case OutputStyle::Json:
            m_streams.Event(ProgressEvent(percent));
            break;
    }
}

void CConsoleOutput::Message(std::string_view text) {
    const std::lock_guard guard(m_mutex);
    // In Json the box becomes an event and is also said on stderr, so a person watching still sees
    // it.
    if (m_style == OutputStyle::Json) {
        m_streams.Event(TextEvent("message", text));
    }
    ToStderr(text);
}

void CConsoleOutput::Question(std::string_view text, bool yes) {
    const std::lock_guard guard(m_mutex);
    if (m_style == OutputStyle::Json) {
        m_streams.Event(QuestionEvent(text, yes));
    }
    ToStderr(AnsweredQuestion(text, yes));
}

void CConsoleOutput::Prompt(std::string_view text) {
    const std::lock_guard guard(m_mutex);
    // Only clears the bar: the prompt and the user's typing must not share its line. Answered
    // draws the bar again once the answer is in.
    ClearLine();
    m_streams.Prompt(text);
}

void CConsoleOutput::Answered(std::string_view text, bool yes) {
    const std::lock_guard guard(m_mutex);
    if (m_style == OutputStyle::Json) {
        m_streams.Event(QuestionEvent(text, yes));
    }
    if (HasLine()) {
        Redraw();
    }
}

void CConsoleOutput::Notice(std::string_view text) {
    const std::lock_guard guard(m_mutex);
    if (m_style == OutputStyle::Json) {
        m_streams.Event(TextEvent("notice", text));
        return;
    }
    // A notice goes to stdout as its own line; no redraw follows, as between runs HasLine is
    // false.
    ClearLine();
    m_streams.Line(text);
}

void CConsoleOutput::Hint(std::string_view text) {
    const std::lock_guard guard(m_mutex);
    if (m_style == OutputStyle::Json) {
        m_streams.Event(TextEvent("hint", text));
    }
    ToStderr(text);
}

void CConsoleOutput::Result(int number, RunOutcome outcome,
                            const std::optional<std::string>& message, bool numbered,
                            const std::string& device) {
    const std::lock_guard guard(m_mutex);
    if (m_style == OutputStyle::Json) {
        // A message that is there but empty stays "": only a run with none has null.
        EmitResult(outcome, message ? Json(*message) : Json(nullptr), TextOrNull(device));
        return;
    }
    // Without `numbered` the Terminal and Lines styles print nothing for the result.
    if (numbered) {
        ClearLine();
        m_streams.Line("Run " + std::to_string(number) + ": " + OutcomeName(outcome));
    }
}

void CConsoleOutput::Ended(RunOutcome outcome, std::string_view message) {
    const std::lock_guard guard(m_mutex);
    if (m_style == OutputStyle::Json) {
        EmitResult(outcome, TextOrNull(message), nullptr);
    }
}

void CConsoleOutput::EmitResult(RunOutcome outcome, Json message, Json device) {
    // The event carries m_status, the last status text shown, so a consumer sees where the run
    // stood when it ended.
    Json event = ResultEvent(outcome, m_status, std::move(message));
    event["device"] = std::move(device);
    m_streams.Event(event);
}

void CConsoleOutput::StreamMissing() {
    const std::lock_guard guard(m_mutex);
    m_streams.StreamMissing();
}

bool CConsoleOutput::OutputLost() const {
    const std::lock_guard guard(m_mutex);
    return m_streams.Lost();
}

void CConsoleOutput::Summary(int updated, int failed, int stopped) {
    const std::lock_guard guard(m_mutex);
    ClearLine();
    m_streams.Summary(m_style == OutputStyle::Json, updated, failed, stopped);
}

void CConsoleOutput::LogLost(std::string_view error) {
    const std::lock_guard guard(m_mutex);
    if (m_style == OutputStyle::Json) {
        m_streams.Event(LogLostEvent(error));
    }
    ToStderr(error);
}

void CConsoleOutput::Error(std::string_view text) {
    const std::lock_guard guard(m_mutex);
    ToStderr(text);
}

void CConsoleOutput::Bell() {
    const std::lock_guard guard(m_mutex);
    if (m_style == OutputStyle::Terminal) {
        m_streams.Bell();
    }
}

void CConsoleOutput::Redraw() {
    // For example, the percentage 40 and the status "Writing" give ProgressBar's 24-wide bar
    // followed by "Writing", cut by FitToTerminal to the terminal's width.
    std::string line = ProgressBar(m_nPercent, BAR_WIDTH) + m_status;
    FitToTerminal(line, m_streams.Out());
    // "\r" returns to the start of the line and "\x1b[K" erases what a longer earlier line left to
    // the right.
    m_streams.Write("\r" + line + "\x1b[K");
    m_bLineDrawn = true;
}

bool CConsoleOutput::HasLine() const {
    // False before anything is shown in a run: after BeginRun, with no status and percent -1,
    // ToStderr does not draw an empty bar under the text.
    return m_style == OutputStyle::Terminal && m_bInRun && (m_nPercent >= 0 || !m_status.empty());
}

void CConsoleOutput::ClearLine() {
    if (m_bLineDrawn) {
        // Erases the line in place without a newline, so the next write reuses the same terminal
        // row.
        m_streams.Write("\r\x1b[K");
        m_bLineDrawn = false;
    }
}

void CConsoleOutput::ToStderr(std::string_view text) {
    ClearLine();
    m_streams.Said(text);
    if (HasLine()) {
        Redraw();
    }
}

}  // namespace tarv::cli
