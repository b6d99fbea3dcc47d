// What `update --gang` prints: every place's run side by side, from the main thread only.
//
// Terminal: one line per place (place, bar, percentage, status or last result), the block
// redrawn in place. Lines: a plain line for each change, prefixed by the place in brackets, for
// logs and pipes. Json: one object a line for every event, each with the place and the device.
// Message boxes and hints go to stderr as "<display name>: [place] <text>" in every style.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/output_basics.h"
#include "update/update_run.h"

namespace tarv::cli {

class CGangOutput {
  public:
    CGangOutput(OutputStyle style, std::string displayName, std::FILE* out = stdout,
                std::FILE* err = stderr);

    // A place found: row `index` from now on (rows come in index order).
    void Place(std::size_t index, const std::string& place);
    // A run started on `device` at row `index`.
    void Started(std::size_t index, const std::string& device);
    void Status(std::size_t index, std::string_view text);
    void Percent(std::size_t index, std::int32_t percent);
    // A message box of the run at row `index` (none: of the gang, before any place).
    void Message(std::optional<std::size_t> index, std::string_view text);
    // The version question, answered without asking.
    void Question(std::size_t index, std::string_view text, bool yes);
    // A hint on what to fix; `index` is the row it is about, none for the machine.
    void Hint(std::optional<std::size_t> index, std::string_view text);
    // The end of run `number` (counting from 1 over the whole gang) at row `index`.
    void Result(std::size_t index, int number, RunOutcome outcome, const std::string& message,
                const std::string& device);
    void Notice(std::string_view text);
    void Summary(int updated, int failed, int stopped);
    // The log record of the run at row `index` could not be written: stderr, and a "log" event.
    void LogLost(std::size_t index, std::string_view error);
    // The end of an update that never started a run (no device, a refused gang): only a
    // "result" event, as the message was said already.
    void Ended(RunOutcome outcome, std::string_view message);
    void Error(std::string_view text);
    void Bell();
    // The program was started without stdout or stderr: the output is lost from the start.
    void StreamMissing();
    // True once a write to stdout or stderr has failed.
    bool OutputLost() const { return m_streams.Lost(); }

  private:
    struct Row {
        std::string place;
        std::string device{};
        std::string status{};
        std::int32_t percent = -1;  // -1: none shown in this run
        bool running = false;
        std::string end{};  // how the last run ended, when its status line does not say it
    };

    // A message or a hint: a JSON event, and stderr.
    void Said(const char* event, std::optional<std::size_t> index, std::string_view text);
    // An event about row `index`: its device and place added.
    void Event(Json object, std::size_t index);
    void Line(std::size_t index, const std::string& text);
    void ToStderr(const std::string& text);
    void Redraw();
    void ClearBlock();

    const OutputStyle m_style;
    CConsoleStreams m_streams;
    std::vector<Row> m_rows;
    std::size_t m_nDrawnRows = 0;  // rows of the block on the terminal now
};

}  // namespace tarv::cli
