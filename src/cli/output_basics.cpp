/*
 * Builds the JSON events and plain lines the console prints, and writes them through
 * CConsoleStreams: events and lines go to stdout, and messages and prompts prefixed with the
 * display name go to stderr. Every write is followed by Flush. Flush turns a failed flush or a
 * stream error into a lost flag that stays set, and clears the stream's error so that later writes
 * are still attempted. The free functions keep no state; the class holds only the two streams, the
 * display name and that flag.
 */
#include "cli/output_basics.h"

#include <algorithm>
#include <utility>

#include "platform/console.h"

namespace tarv::cli {
namespace {

// Used by Columns when the platform reports a width of zero or less.
constexpr int DEFAULT_COLUMNS = 80;

// `text` through printf's precision, which stops where the old fprintf("%s") calls stopped.
void Print(std::FILE* file, const char* format, std::string_view text) {
    // The format must hold one "%.*s". The view's size is passed as its precision, so the text
    // needs no terminator and is printed up to its size.
    std::fprintf(file, format, static_cast<int>(text.size()), text.data());
}

}  // namespace

std::string Dump(const Json& object) {
    // Indent -1 gives a single compact line, and ensure_ascii false leaves UTF-8 as it is. The
    // replace handler puts U+FFFD in place of invalid UTF-8 instead of throwing.
    return object.dump(-1, ' ', false, Json::error_handler_t::replace);
}

OutputStyle StyleFor(bool json) {
    if (json) {
        return OutputStyle::Json;
    }
    // A redirected stdout gets plain lines, so no redraw sequences end up in a file or pipe.
    return platform::IsTerminal(stdout) ? OutputStyle::Terminal : OutputStyle::Lines;
}

Json TextOrNull(std::string_view text) {
    // For example, "" becomes null and "ok" becomes "ok".
    return text.empty() ? Json(nullptr) : Json(text);
}

Json TextEvent(const char* event, std::string_view text) {
    return Json{{"event", event}, {"text", text}};
}

Json ProgressEvent(std::int32_t percent) {
    return Json{{"event", "progress"}, {"percent", percent}};
}

std::string StatusLine(std::string_view text) {
    return "Status: " + std::string(text);
}

std::string ProgressLine(std::int32_t percent) {
    return "Progress: " + std::to_string(percent) + "%";
}

int Columns(std::FILE* file) {
    const int columns = platform::TerminalColumns(file);
    // When stdout is piped and no width can be found, the result is 80.
    return columns > 0 ? columns : DEFAULT_COLUMNS;
}

std::string SummaryLine(int updated, int failed, int stopped) {
    std::string line =
        "Devices updated: " + std::to_string(updated) + ", failed: " + std::to_string(failed);
    // (3, 1, 0) gives "Devices updated: 3, failed: 1", and (3, 1, 2) appends ", stopped: 2"; the
    // event always carries all three counts.
    if (stopped > 0) {
        line += ", stopped: " + std::to_string(stopped);
    }
    return line;
}

Json SummaryEvent(int updated, int failed, int stopped) {
    return Json{
        {"event", "summary"}, {"updated", updated}, {"failed", failed}, {"stopped", stopped}};
}

Json ResultEvent(RunOutcome outcome, std::string_view status, Json message) {
    // "ok" is true only for Success, so a Declined or Stopped outcome reads false.
    return Json{{"event", "result"},
                {"ok", outcome == RunOutcome::Success},
                {"outcome", OutcomeName(outcome)},
                {"status", status},
                {"message", std::move(message)}};
}

Json QuestionEvent(std::string_view text, bool yes) {
    return Json{{"event", "question"}, {"text", text}, {"answer", yes ? "yes" : "no"}};
}

std::string AnsweredQuestion(std::string_view text, bool yes) {
    return std::string(text) + " [y/n] " + (yes ? "yes" : "no");
}

Json LogLostEvent(std::string_view error) {
    return Json{{"event", "log"}, {"ok", false}, {"error", error}};
}

std::string ProgressBar(std::int32_t percent, int width) {
    const int shown = std::clamp(static_cast<int>(percent), 0, 100);
    // For percent 42 and width 20, filled is 840 / 100 = 8, which gives 8 '#' and 12 '-'.
    const int filled = shown * width / 100;
    // Appended piece by piece: GCC 12 at -O3 takes a chain of temporaries here for overlapping
    // copies (-Wrestrict), a false alarm that -Werror builds stop on.
    std::string bar = "[";
    bar.append(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(width - filled), '-');
    bar += "] ";
    char number[8];
    // The number is right-aligned in three columns; the longest text, "100%  ", is 6 characters
    // plus the NUL, which fits in 8.
    std::snprintf(number, sizeof number, "%3d%%  ", shown);
    bar += number;
    return bar;
}

void FitToTerminal(std::string& line, std::FILE* terminal) {
    // One column is kept free so the line does not wrap onto the last cell, and at least 1 is
    // kept. For example, 80 columns leaves room for 79 bytes.
    const auto room = static_cast<std::size_t>(std::max(Columns(terminal) - 1, 1));
    if (line.size() > room) {
        line.resize(room);
    }
}

CConsoleStreams::CConsoleStreams(std::string displayName, std::FILE* out, std::FILE* err)
    : m_displayName(std::move(displayName)), m_pOut(out), m_pErr(err) {}

void CConsoleStreams::Event(const Json& object) {
    Line(Dump(object));
}

void CConsoleStreams::Line(std::string_view text) {
    Print(m_pOut, "%.*s\n", text);
    Flush(m_pOut);
}

// Each in one call: stderr is unbuffered, and a line in two writes could be cut by another
// program's.
void CConsoleStreams::Said(std::string_view text) {
    std::fprintf(m_pErr, "%s: %.*s\n", m_displayName.c_str(), static_cast<int>(text.size()),
                 text.data());
    Flush(m_pErr);
}

// No newline is written, so the answer is typed on the same line; the flush shows the prompt
// before the answer is read.
void CConsoleStreams::Prompt(std::string_view text) {
    std::fprintf(m_pErr, "%s: %.*s [y/n] ", m_displayName.c_str(), static_cast<int>(text.size()),
                 text.data());
    Flush(m_pErr);
}

void CConsoleStreams::Summary(bool json, int updated, int failed, int stopped) {
    if (json) {
        // The form is chosen by the flag passed in, not by the output's style.
        Event(SummaryEvent(updated, failed, stopped));
    } else {
        Line(SummaryLine(updated, failed, stopped));
    }
}

void CConsoleStreams::Write(std::string_view text) {
    Print(m_pOut, "%.*s", text);
    Flush(m_pOut);
}

void CConsoleStreams::Bell() {
    // The bell goes to stdout, like the terminal's other control sequences.
    std::fputc('\a', m_pOut);
    Flush(m_pOut);
}

void CConsoleStreams::Flush(std::FILE* file) {
    // SIGPIPE is ignored, so a reader that has gone shows here as an error; the runs go on.
    if (std::fflush(file) != 0 || std::ferror(file) != 0) {
        // Nothing resets the flag once it is set.
        m_bLost = true;
        // Clearing the error lets the next writes go out and show any failure of their own.
        std::clearerr(file);
    }
}

}  // namespace tarv::cli
