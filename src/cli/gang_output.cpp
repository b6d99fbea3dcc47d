/*
 * Draws every place of a gang as one row, kept in m_rows by place index. Place makes a row,
 * Started resets it for a new run, Status and Percent change it only when the value differs, and
 * Result records how the run ended. Each call then acts by style: Terminal redraws the whole
 * block, Lines prints one line prefixed with the place in brackets, and Json emits an event
 * through Event, which adds the device and the place. m_nDrawnRows tracks the block on screen, so
 * Redraw can move back over it and ClearBlock can erase it before stderr text or a notice. No lock
 * is taken.
 */
#include "cli/gang_output.h"

#include <algorithm>
#include <utility>

namespace tarv::cli {
namespace {

constexpr int BAR_WIDTH = 20;
// Longer place names are cut to this many characters, so one long name cannot push every bar to
// the right.
constexpr std::size_t MAX_PLACE_COLUMN = 28;

}  // namespace

CGangOutput::CGangOutput(OutputStyle style, std::string displayName, std::FILE* out, std::FILE* err)
    : m_style(style), m_streams(std::move(displayName), out, err) {}

void CGangOutput::Place(std::size_t index, const std::string& place) {
    // Grows the vector to cover `index`; a gap would leave rows with empty places.
    if (index >= m_rows.size()) {
        m_rows.resize(index + 1);
    }
    m_rows[index].place = place;
    switch (m_style) {
        case OutputStyle::Terminal:
            Redraw();
            break;
        case OutputStyle::Lines:
            Line(index, "Found a device");
            break;
        case OutputStyle::Json:
            Event(Json{{"event", "place"}}, index);
            break;
    }
}

void CGangOutput::Started(std::size_t index, const std::string& device) {
    // Row `index` must already exist, made by Place.
    Row& row = m_rows[index];
    row.device = device;
    row.status.clear();
    // Clearing end and status, and setting percent to -1, makes the row read "waiting for a
    // device" until the new run reports something.
    row.end.clear();
    row.percent = -1;
    row.running = true;
    switch (m_style) {
        case OutputStyle::Terminal:
            Redraw();
            break;
        case OutputStyle::Lines:
            Line(index, "Updating " + device);
            break;
        case OutputStyle::Json:
            Event(Json{{"event", "start"}}, index);
            break;
    }
}

void CGangOutput::Status(std::size_t index, std::string_view text) {
    Row& row = m_rows[index];
    if (text == row.status) {
        return;
    }
    row.status = text;
    switch (m_style) {
        case OutputStyle::Terminal:
            Redraw();
            break;
        case OutputStyle::Lines:
            Line(index, StatusLine(row.status));
            break;
        case OutputStyle::Json:
            Event(TextEvent("status", row.status), index);
            break;
    }
}

void CGangOutput::Percent(std::size_t index, std::int32_t percent) {
    Row& row = m_rows[index];
    if (percent == row.percent) {
        return;
    }
    row.percent = percent;
    switch (m_style) {
        case OutputStyle::Terminal:
            Redraw();
            break;
        case OutputStyle::Lines:
            Line(index, ProgressLine(percent));
            break;
        case OutputStyle::Json:
            Event(ProgressEvent(percent), index);
            break;
    }
}

void CGangOutput::Message(std::optional<std::size_t> index, std::string_view text) {
    Said("message", index, text);
}

void CGangOutput::Question(std::size_t index, std::string_view text, bool yes) {
    if (m_style == OutputStyle::Json) {
        Event(QuestionEvent(text, yes), index);
    }
    ToStderr("[" + m_rows[index].place + "] " + AnsweredQuestion(text, yes));
}

void CGangOutput::Hint(std::optional<std::size_t> index, std::string_view text) {
    Said("hint", index, text);
}

// Without an index the Json event has null device and place, and the stderr line has no bracketed
// prefix.
void CGangOutput::Said(const char* event, std::optional<std::size_t> index, std::string_view text) {
    if (m_style == OutputStyle::Json) {
        if (index) {
            Event(TextEvent(event, text), *index);
        } else {
            m_streams.Event(
                Json{{"event", event}, {"text", text}, {"device", nullptr}, {"place", nullptr}});
        }
    }
    ToStderr((index ? "[" + m_rows[*index].place + "] " : std::string()) + std::string(text));
}

void CGangOutput::Result(std::size_t index, int number, RunOutcome outcome,
                         const std::string& message, const std::string& device) {
    Row& row = m_rows[index];
    row.running = false;
    // A stopped or declined run's last status is one from its middle ("Update:17% ..."): the
    // row says how it ended instead.
    row.end = outcome == RunOutcome::Stopped || outcome == RunOutcome::Declined
                  ? (message.empty() ? std::string(OutcomeName(outcome)) : message)
                  : std::string();
    switch (m_style) {
        case OutputStyle::Terminal:
            Redraw();
            break;
        case OutputStyle::Lines:
            Line(index, "Run " + std::to_string(number) + ": " + OutcomeName(outcome) + " (" +
                            device + ")");
            break;
        case OutputStyle::Json: {
            // The result carries row.status, the run's last status text, and the run number
            // counted over the whole gang.
            Json event = ResultEvent(outcome, row.status, TextOrNull(message));
            event["run"] = number;
            Event(std::move(event), index);
            break;
        }
    }
}

void CGangOutput::Notice(std::string_view text) {
    if (m_style == OutputStyle::Json) {
        m_streams.Event(TextEvent("notice", text));
        return;
    }
    // The notice is printed where the block was, and the block is drawn again below it.
    ClearBlock();
    m_streams.Line(text);
    Redraw();
}

void CGangOutput::Summary(int updated, int failed, int stopped) {
    // The block stays on the terminal as the record of each place.
    m_nDrawnRows = 0;
    m_streams.Summary(m_style == OutputStyle::Json, updated, failed, stopped);
}

void CGangOutput::LogLost(std::size_t index, std::string_view error) {
    if (m_style == OutputStyle::Json) {
        Event(LogLostEvent(error), index);
    }
    ToStderr("[" + m_rows[index].place + "] " + std::string(error));
}

void CGangOutput::Ended(RunOutcome outcome, std::string_view message) {
    if (m_style == OutputStyle::Json) {
        Json event = ResultEvent(outcome, "", TextOrNull(message));
        event["device"] = nullptr;
        event["place"] = nullptr;
        m_streams.Event(event);
    }
}

void CGangOutput::StreamMissing() {
    m_streams.StreamMissing();
}

void CGangOutput::Error(std::string_view text) {
    ToStderr(std::string(text));
}

void CGangOutput::Bell() {
    if (m_style == OutputStyle::Terminal) {
        m_streams.Bell();
    }
}

void CGangOutput::Event(Json object, std::size_t index) {
    const Row& row = m_rows[index];
    object["device"] = TextOrNull(row.device);
    object["place"] = row.place;
    m_streams.Event(object);
}

void CGangOutput::Line(std::size_t index, const std::string& text) {
    m_streams.Line("[" + m_rows[index].place + "] " + text);
}

void CGangOutput::ToStderr(const std::string& text) {
    // Erasing the block first and redrawing it after keeps the stderr text above the rows instead
    // of inside them.
    ClearBlock();
    m_streams.Said(text);
    Redraw();
}

void CGangOutput::Redraw() {
    if (m_style != OutputStyle::Terminal) {
        return;
    }
    // The column is the longest place up to 28 characters: places "A1" and a 40-character name
    // give 28, and each line is padded to 30.
    std::size_t placeColumn = 0;
    for (const Row& row : m_rows) {
        placeColumn = std::max(placeColumn, std::min(row.place.size(), MAX_PLACE_COLUMN));
    }
    std::string block;
    // "\x1b[nA" moves the cursor up n lines, onto the first row of the previous block, so the new
    // block overwrites it.
    if (m_nDrawnRows > 0) {
        block += "\x1b[" + std::to_string(m_nDrawnRows) + "A";
    }
    for (const Row& row : m_rows) {
        std::string line = row.place.substr(0, MAX_PLACE_COLUMN);
        line.resize(placeColumn + 2, ' ');
        // A row with no percentage and no status yet, whether newly found or just restarted, shows
        // a waiting text instead of an empty bar.
        if (row.percent < 0 && row.status.empty()) {
            line += "waiting for a device";
        } else {
            line += ProgressBar(row.percent, BAR_WIDTH);
            // A stopped or declined run shows how it ended in place of its status from the middle
            // of the run.
            line += row.end.empty() ? row.status : row.end;
        }
        FitToTerminal(line, m_streams.Out());
        // Each row ends in a newline, so the cursor rests below the block, where m_nDrawnRows rows
        // up finds its top again.
        block += "\r" + line + "\x1b[K\n";
    }
    m_streams.Write(block);
    m_nDrawnRows = m_rows.size();
}

void CGangOutput::ClearBlock() {
    if (m_style == OutputStyle::Terminal && m_nDrawnRows > 0) {
        // Up to the block's first row, back to column 0, then "\x1b[J" erases to the end of the
        // screen; zeroing the count means the next Redraw starts here without moving up.
        m_streams.Write("\x1b[" + std::to_string(m_nDrawnRows) + "A\r\x1b[J");
        m_nDrawnRows = 0;
    }
}

}  // namespace tarv::cli
