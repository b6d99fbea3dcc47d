// What both of the console's outputs (one device, a gang) share: the style chosen for stdout,
// the streams and what becomes of a write that fails, the terminal's bar, and the JSON events
// and lines that read the same for one place and for many.
#pragma once

#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "update/update_run.h"

namespace tarv::cli {

enum class OutputStyle { Terminal, Lines, Json };

// Keys in the order a reader expects them, not sorted.
using Json = nlohmann::ordered_json;

// One line of JSON; text that is not UTF-8 is replaced, never thrown on.
std::string Dump(const Json& object);

// JSON when asked; on a terminal a line redrawn in place; otherwise plain lines.
OutputStyle StyleFor(bool json);

// The text, or null when it is empty.
Json TextOrNull(std::string_view text);

// The events and plain lines of a run's status text and percentage, and the events that carry
// a text alone ("message", "hint", "notice").
Json TextEvent(const char* event, std::string_view text);
Json ProgressEvent(std::int32_t percent);
std::string StatusLine(std::string_view text);
std::string ProgressLine(std::int32_t percent);

// The summary of a session's runs: "Devices updated: N, failed: M", with ", stopped: K" when a
// run was stopped (a stopped run is neither); and the same as a "summary" event.
std::string SummaryLine(int updated, int failed, int stopped);
Json SummaryEvent(int updated, int failed, int stopped);

// The end of a run, or of an update that never started one: the "result" event up to its
// message; the caller adds what names the device (and the place, and the run's number).
Json ResultEvent(RunOutcome outcome, std::string_view status, Json message);

// The version question with its answer, as an event and as the line on stderr.
Json QuestionEvent(std::string_view text, bool yes);
std::string AnsweredQuestion(std::string_view text, bool yes);

// A run's record that could not be written to the log: a "log" event of its own, so that the
// run's "result" stays what the run did.
Json LogLostEvent(std::string_view error);

// The width of the terminal behind `file`, 80 when it cannot tell.
int Columns(std::FILE* file);

// "[####----]  42%  ": the bar of `width` cells and the percentage, clamped to 0..100, that a
// terminal line starts its status with.
std::string ProgressBar(std::int32_t percent, int width);
// Cuts `line` to the terminal's width: a line that wrapped could not be redrawn in place.
void FitToTerminal(std::string& line, std::FILE* terminal);

// Stdout and stderr as both outputs write them. Every write is flushed at once; one that fails
// (a closed pipe, a full disk, a terminal that has gone) marks the output lost and the program
// goes on, since SIGPIPE is ignored. Not locked: its owner serialises the calls.
class CConsoleStreams {
  public:
    CConsoleStreams(std::string displayName, std::FILE* out, std::FILE* err);

    std::FILE* Out() const { return m_pOut; }

    // One event, a line of JSON, on stdout.
    void Event(const Json& object);
    // `text` as a line of its own on stdout.
    void Line(std::string_view text);
    // "<display name>: <text>" as a line on stderr.
    void Said(std::string_view text);
    // "<display name>: <text> [y/n] " on stderr, the answer to be typed after it.
    void Prompt(std::string_view text);
    // The summary line, or the "summary" event.
    void Summary(bool json, int updated, int failed, int stopped);
    // `text` as it is on stdout (part of a line, or a terminal's control sequences).
    void Write(std::string_view text);
    // The terminal's bell.
    void Bell();

    // Flushes `file`; a failure marks the output lost.
    void Flush(std::FILE* file);
    // The program was started without stdout or stderr: the output is lost from the start.
    void StreamMissing() { m_bLost = true; }
    // True once a write to stdout or stderr has failed: what was printed since is lost, and the
    // exit status says so.
    bool Lost() const { return m_bLost; }

  private:
    const std::string m_displayName;
    std::FILE* const m_pOut;
    std::FILE* const m_pErr;
    bool m_bLost = false;
};

}  // namespace tarv::cli
