#include "cli/gang_output.h"

#include <algorithm>

#include "cli/output_basics.h"

namespace tarv::cli {
namespace {

constexpr int BAR_WIDTH = 20;
constexpr std::size_t MAX_PLACE_COLUMN = 28;

}  // namespace

CGangOutput::CGangOutput(OutputStyle style, std::string displayName, std::FILE* out, std::FILE* err)
    : m_style(style), m_displayName(std::move(displayName)), m_pOut(out), m_pErr(err) {}

void CGangOutput::Place(std::size_t index, const std::string& place) {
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
    Row& row = m_rows[index];
    row.device = device;
    row.status.clear();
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
            Line(index, "Status: " + row.status);
            break;
        case OutputStyle::Json:
            Event(Json{{"event", "status"}, {"text", row.status}}, index);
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
            Line(index, "Progress: " + std::to_string(percent) + "%");
            break;
        case OutputStyle::Json:
            Event(Json{{"event", "progress"}, {"percent", percent}}, index);
            break;
    }
}

void CGangOutput::Message(std::optional<std::size_t> index, std::string_view text) {
    Said("message", index, text);
}

void CGangOutput::Question(std::size_t index, std::string_view text, bool yes) {
    if (m_style == OutputStyle::Json) {
        Event(Json{{"event", "question"}, {"text", text}, {"answer", yes ? "yes" : "no"}}, index);
    }
    ToStderr("[" + m_rows[index].place + "] " + std::string(text) + " [y/n] " +
             (yes ? "yes" : "no"));
}

void CGangOutput::Hint(std::optional<std::size_t> index, std::string_view text) {
    Said("hint", index, text);
}

void CGangOutput::Said(const char* event, std::optional<std::size_t> index, std::string_view text) {
    if (m_style == OutputStyle::Json) {
        if (index) {
            Event(Json{{"event", event}, {"text", text}}, *index);
        } else {
            std::fprintf(
                m_pOut, "%s\n",
                Dump(
                    Json{{"event", event}, {"text", text}, {"device", nullptr}, {"place", nullptr}})
                    .c_str());
            Flush(m_pOut);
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
        case OutputStyle::Json:
            Event(Json{{"event", "result"},
                       {"ok", outcome == RunOutcome::Success},
                       {"outcome", OutcomeName(outcome)},
                       {"status", row.status},
                       {"message", message.empty() ? Json(nullptr) : Json(message)},
                       {"run", number}},
                  index);
            break;
    }
}

void CGangOutput::Notice(std::string_view text) {
    if (m_style == OutputStyle::Json) {
        std::fprintf(m_pOut, "%s\n", Dump(Json{{"event", "notice"}, {"text", text}}).c_str());
        Flush(m_pOut);
        return;
    }
    ClearBlock();
    std::fprintf(m_pOut, "%.*s\n", static_cast<int>(text.size()), text.data());
    Flush(m_pOut);
    Redraw();
}

void CGangOutput::Summary(int updated, int failed, int stopped) {
    if (m_style == OutputStyle::Json) {
        std::fprintf(m_pOut, "%s\n", Dump(SummaryEvent(updated, failed, stopped)).c_str());
        Flush(m_pOut);
        return;
    }
    // The block stays on the terminal as the record of each place.
    m_nDrawnRows = 0;
    std::fprintf(m_pOut, "%s\n", SummaryLine(updated, failed, stopped).c_str());
    Flush(m_pOut);
}

void CGangOutput::LogLost(std::size_t index, std::string_view error) {
    if (m_style == OutputStyle::Json) {
        Event(LogLostEvent(error), index);
    }
    ToStderr("[" + m_rows[index].place + "] " + std::string(error));
}

void CGangOutput::Ended(RunOutcome outcome, std::string_view message) {
    if (m_style == OutputStyle::Json) {
        std::fprintf(m_pOut, "%s\n",
                     Json{{"event", "result"},
                          {"ok", outcome == RunOutcome::Success},
                          {"outcome", OutcomeName(outcome)},
                          {"status", ""},
                          {"message", message.empty() ? Json(nullptr) : Json(message)},
                          {"device", nullptr},
                          {"place", nullptr}}
                         .dump(-1, ' ', false, Json::error_handler_t::replace)
                         .c_str());
        Flush(m_pOut);
    }
}

void CGangOutput::StreamMissing() {
    m_bOutputLost = true;
}

void CGangOutput::Error(std::string_view text) {
    ToStderr(std::string(text));
}

void CGangOutput::Bell() {
    if (m_style == OutputStyle::Terminal) {
        std::fputc('\a', m_pOut);
        Flush(m_pOut);
    }
}

void CGangOutput::Event(nlohmann::ordered_json object, std::size_t index) {
    const Row& row = m_rows[index];
    object["device"] = row.device.empty() ? Json(nullptr) : Json(row.device);
    object["place"] = row.place;
    std::fprintf(m_pOut, "%s\n", Dump(object).c_str());
    Flush(m_pOut);
}

void CGangOutput::Line(std::size_t index, const std::string& text) {
    std::fprintf(m_pOut, "[%s] %s\n", m_rows[index].place.c_str(), text.c_str());
    Flush(m_pOut);
}

void CGangOutput::ToStderr(const std::string& text) {
    ClearBlock();
    std::fprintf(m_pErr, "%s: %s\n", m_displayName.c_str(), text.c_str());
    Flush(m_pErr);
    Redraw();
}

void CGangOutput::Redraw() {
    if (m_style != OutputStyle::Terminal) {
        return;
    }
    std::size_t placeColumn = 0;
    for (const Row& row : m_rows) {
        placeColumn = std::max(placeColumn, std::min(row.place.size(), MAX_PLACE_COLUMN));
    }
    const auto room = static_cast<std::size_t>(std::max(Columns(m_pOut) - 1, 1));
    std::string block;
    if (m_nDrawnRows > 0) {
        block += "\x1b[" + std::to_string(m_nDrawnRows) + "A";
    }
    for (const Row& row : m_rows) {
        std::string line = row.place.substr(0, MAX_PLACE_COLUMN);
        line.resize(placeColumn + 2, ' ');
        if (row.percent < 0 && row.status.empty()) {
            line += "waiting for a device";
        } else {
            const int percent = std::clamp(row.percent, 0, 100);
            const int filled = percent * BAR_WIDTH / 100;
            // Appended piece by piece: GCC 12 at -O3 takes a chain of temporaries here for
            // overlapping copies (-Wrestrict), a false alarm that -Werror builds stop on.
            line += '[';
            line.append(static_cast<std::size_t>(filled), '#');
            line.append(static_cast<std::size_t>(BAR_WIDTH - filled), '-');
            line += "] ";
            char number[8];
            std::snprintf(number, sizeof number, "%3d%%  ", percent);
            line += number;
            line += row.end.empty() ? row.status : row.end;
        }
        // A line that wrapped could not be redrawn in place.
        if (line.size() > room) {
            line.resize(room);
        }
        block += "\r" + line + "\x1b[K\n";
    }
    std::fputs(block.c_str(), m_pOut);
    Flush(m_pOut);
    m_nDrawnRows = m_rows.size();
}

void CGangOutput::ClearBlock() {
    if (m_style == OutputStyle::Terminal && m_nDrawnRows > 0) {
        std::fprintf(m_pOut, "\x1b[%zuA\r\x1b[J", m_nDrawnRows);
        Flush(m_pOut);
        m_nDrawnRows = 0;
    }
}

void CGangOutput::Flush(std::FILE* file) {
    // SIGPIPE is ignored, so a reader that has gone shows here as an error; the runs go on.
    if (std::fflush(file) != 0 || std::ferror(file) != 0) {
        m_bOutputLost = true;
        std::clearerr(file);
    }
}

}  // namespace tarv::cli
