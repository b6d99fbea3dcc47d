/*
 * Reads runs or per-day summaries from the run database, opened for reading only, and prints them
 * as an aligned text table, as one JSON object a line, or as CSV with a header line. RunHistory
 * resolves the database path, opens the database and asks it for rows or day summaries through the
 * options' filter. It then hands the result to PrintRuns or PrintSummary. For runs, RowJson is the
 * one mapping from a record to named fields, and the CSV writer reads its fields back out of that
 * JSON, so the two formats carry the same values. IsDay and IsOutcomeName check the filter values
 * the command line accepts.
 */
#include "cli/history.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <ostream>
#include <vector>

#include "platform/process.h"

namespace tarv::cli {
namespace {

using Json = nlohmann::ordered_json;

// The names --outcome accepts. IsOutcomeName compares against these exactly, so case matters.
constexpr const char* OUTCOMES[] = {"success", "failure",     "declined",
                                    "stopped", "interrupted", "running"};

// 32 bytes hold the 19 characters of "YYYY-MM-DD HH:MM:SS" in local time plus the terminator.
std::string LocalTime(std::chrono::system_clock::time_point at) {
    const std::tm local = platform::LocalCalendar(std::chrono::system_clock::to_time_t(at));
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

std::string Versions(const std::array<std::string, 3>& versions) {
    return versions[0] + "/" + versions[1] + "/" + versions[2];
}

// One decimal, so 1234 ms prints as "1.2 s".
std::string Seconds(std::uint32_t ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", ms / 1000.0);
    return text;
}

// Successes of the runs that ended in success or failure, in percent; none without such runs.
Json Yield(std::int64_t successes, std::int64_t failures) {
    // With no success and no failure (only declined, stopped or running runs) there is no yield.
    // The null prints as "-" in text and as an empty CSV field, and it avoids dividing by zero.
    if (successes + failures == 0) {
        return nullptr;
    }
    const double percent =
        100.0 * static_cast<double>(successes) / static_cast<double>(successes + failures);
    // Rounded to one decimal. With 2 successes and 1 failure, 66.666… times 10 is 666.67, which
    // rounds to 667, giving 66.7.
    return std::round(percent * 10.0) / 10.0;
}

std::string YieldText(const Json& yield) {
    if (yield.is_null()) {
        return "-";
    }
    char text[16];
    std::snprintf(text, sizeof text, "%.1f %%", yield.get<double>());
    return text;
}

// An empty unit, message or digest is written as JSON null and so as an empty CSV field.
Json OrNull(const std::string& text) {
    return text.empty() ? Json(nullptr) : Json(text);
}

// Running and interrupted runs get null or "-" for end and duration in every format.
bool Ended(const RunRow& row) {
    return row.outcome != "running" && row.outcome != "interrupted";
}

// ordered_json keeps insertion order, so every JSON line lists its keys in the order written here.
Json RowJson(const RunRow& row) {
    const RunRecord& r = row.record;
    Json steps = Json::object();
    for (std::size_t i = 0; i < RECORD_STEP_COUNT; ++i) {
        // A negative step time is written as null.
        steps[RECORD_STEP_NAMES[i]] = r.stepMs[i] >= 0 ? Json(r.stepMs[i]) : Json(nullptr);
    }
    const auto versions = [](const std::array<std::string, 3>& v) {
        return Json{{"program", v[0]}, {"sound", v[1]}, {"map", v[2]}};
    };
    return Json{
        {"runId", r.runId},
        {"station", r.station},
        {"place", r.place},
        {"device", r.devicePath},
        {"unit", OrNull(r.unit)},
        {"unitSource", OrNull(UnitSourceName(r.unitSource))},
        {"start", IsoUtc(r.start)},
        {"end", Ended(row) ? Json(IsoUtc(r.start + std::chrono::milliseconds(r.durationMs)))
                           : Json(nullptr)},
        {"durationMs", Ended(row) ? Json(r.durationMs) : Json(nullptr)},
        {"result", row.outcome},
        {"message", OrNull(r.message)},
        {"deviceVersions", r.deviceVersions ? versions(*r.deviceVersions) : Json(nullptr)},
        {"packageVersions", versions(r.packageVersions)},
        {"package", r.packagePath},
        {"packageSha256", OrNull(r.packageSha256)},
        {"programVersion", r.programVersion},
        {"stepsMs", steps},
    };
}

// A CSV field as RFC 4180 has it: quoted when it holds a comma, a quote or a line end.
std::string CsvField(const std::string& text) {
    // A field with none of comma, quote, CR or LF is written as is. Otherwise it is quoted with
    // each quote doubled, so a"b becomes "a""b".
    if (text.find_first_of(",\"\r\n") == std::string::npos) {
        return text;
    }
    std::string quoted = "\"";
    for (const char c : text) {
        quoted += c;
        if (c == '"') {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

void CsvLine(std::ostream& out, const std::vector<std::string>& fields) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
        out << (i > 0 ? "," : "") << CsvField(fields[i]);
    }
    // CRLF ends every line, as RFC 4180 has it, on every system.
    out << "\r\n";
}

std::string JsonText(const Json& value) {
    // The replace handler writes U+FFFD for invalid UTF-8 in a message or path instead of
    // throwing.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void PrintRuns(const std::vector<RunRow>& rows, HistoryFormat format, std::ostream& out) {
    if (format == HistoryFormat::Json) {
        for (const RunRow& row : rows) {
            out << JsonText(RowJson(row)) << '\n';
        }
        return;
    }
    if (format == HistoryFormat::Csv) {
        std::vector<std::string> header = {
            "run_id",        "station",        "place",        "device",         "unit",
            "unit_source",   "start",          "end",          "duration_ms",    "result",
            "message",       "device_program", "device_sound", "device_map",     "package_program",
            "package_sound", "package_map",    "package",      "package_sha256", "program_version"};
        // Step columns follow RECORD_STEP_NAMES with an "_ms" suffix, the same order the step
        // values are pushed below, so header and fields line up.
        for (const char* step : RECORD_STEP_NAMES) {
            header.push_back(std::string(step) + "_ms");
        }
        CsvLine(out, header);
        for (const RunRow& row : rows) {
            // Fields come from RowJson, so a CSV row holds the same values as the JSON line for
            // that run.
            const Json j = RowJson(row);
            const auto text = [](const Json& value) {
                // Null becomes an empty field, strings go in without JSON quotes, and numbers use
                // their JSON text.
                return value.is_null()     ? std::string()
                       : value.is_string() ? value.get<std::string>()
                                           : value.dump();
            };
            std::vector<std::string> fields = {
                text(j["runId"]),      text(j["station"]),    text(j["place"]),  text(j["device"]),
                text(j["unit"]),       text(j["unitSource"]), text(j["start"]),  text(j["end"]),
                text(j["durationMs"]), text(j["result"]),     text(j["message"])};
            for (const char* part : {"program", "sound", "map"}) {
                // A run without device versions gets three empty fields, so the column count stays
                // fixed.
                fields.push_back(j["deviceVersions"].is_null() ? std::string()
                                                               : text(j["deviceVersions"][part]));
            }
            for (const char* part : {"program", "sound", "map"}) {
                fields.push_back(text(j["packageVersions"][part]));
            }
            fields.push_back(text(j["package"]));
            fields.push_back(text(j["packageSha256"]));
            fields.push_back(text(j["programVersion"]));
            for (const char* step : RECORD_STEP_NAMES) {
                fields.push_back(text(j["stepsMs"][step]));
            }
            CsvLine(out, fields);
        }
        return;
    }
    // Only the text format says "No runs." JSON prints nothing, and CSV prints just its header.
    if (rows.empty()) {
        out << "No runs.\n";
        return;
    }
    // Columns as wide as their widest entry.
    std::vector<std::vector<std::string>> table = {
        {"Start", "Result", "Unit", "Place", "Station", "Package", "Time", "Message"}};
    for (const RunRow& row : rows) {
        const RunRecord& r = row.record;
        // An empty unit shows as "-", and a run without a place shows its device path.
        table.push_back({LocalTime(r.start), row.outcome, r.unit.empty() ? "-" : r.unit,
                         r.place.empty() ? r.devicePath : r.place, r.station,
                         Versions(r.packageVersions), Ended(row) ? Seconds(r.durationMs) : "-",
                         r.message});
    }
    // Widths cover the header line too, so a short column is at least as wide as its title.
    std::vector<std::size_t> widths(table.front().size(), 0);
    for (const auto& line : table) {
        for (std::size_t c = 0; c < line.size(); ++c) {
            widths[c] = std::max(widths[c], line[c].size());
        }
    }
    for (const auto& line : table) {
        std::string text;
        for (std::size_t c = 0; c < line.size(); ++c) {
            text += line[c];
            if (c + 1 < line.size()) {
                // Two spaces after the widest entry; the last column gets no padding.
                text += std::string(widths[c] - line[c].size() + 2, ' ');
            }
        }
        // Trailing spaces are trimmed, for instance the padding after Time when the message is
        // empty.
        while (!text.empty() && text.back() == ' ') {
            text.pop_back();
        }
        out << text << '\n';
    }
}

void PrintSummary(const std::vector<DaySummary>& days, HistoryFormat format, std::ostream& out) {
    if (format == HistoryFormat::Json) {
        for (const DaySummary& day : days) {
            Json messages = Json::array();
            // Messages print in the order DaySummary holds them.
            for (const auto& [message, count] : day.failureMessages) {
                messages.push_back(Json{{"message", message}, {"count", count}});
            }
            out << JsonText(Json{{"day", day.day},
                                 {"runs", day.runs},
                                 {"successes", day.successes},
                                 {"failures", day.failures},
                                 {"yieldPercent", Yield(day.successes, day.failures)},
                                 {"failureMessages", messages}})
                << '\n';
        }
        return;
    }
    if (format == HistoryFormat::Csv) {
        CsvLine(out, {"day", "runs", "successes", "failures", "yield_percent", "failure_messages"});
        for (const DaySummary& day : days) {
            std::string messages;
            for (const auto& [message, count] : day.failureMessages) {
                // All of a day's messages share one CSV field, such as "2 x A; 1 x B".
                messages +=
                    (messages.empty() ? "" : "; ") + std::to_string(count) + " x " + message;
            }
            const Json yield = Yield(day.successes, day.failures);
            CsvLine(out,
                    {day.day, std::to_string(day.runs), std::to_string(day.successes),
                     std::to_string(day.failures), yield.is_null() ? "" : yield.dump(), messages});
        }
        return;
    }
    if (days.empty()) {
        out << "No runs.\n";
        return;
    }
    for (const DaySummary& day : days) {
        out << day.day << "  runs " << day.runs << "  successes " << day.successes << "  failures "
            << day.failures << "  yield " << YieldText(Yield(day.successes, day.failures)) << '\n';
        for (const auto& [message, count] : day.failureMessages) {
            // Only the text form names an empty message.
            out << "    " << count << " x " << (message.empty() ? "(no message)" : message) << '\n';
        }
    }
}

}  // namespace

bool IsDay(const std::string& text) {
    int year = 0;
    int month = 0;
    int day = 0;
    char tail = 0;
    // Checking length and dash positions first keeps sscanf from accepting forms like "2024-1-5".
    // Exactly three conversions must succeed; a fourth, into tail, would mean text was left over.
    if (text.size() != 10 || text[4] != '-' || text[7] != '-' ||
        std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &year, &month, &day, &tail) != 3) {
        return false;
    }
    // February is allowed 29 here; the leap-year test below removes February 29 in other years.
    static constexpr int DAYS[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1 || day > DAYS[month - 1]) {
        return false;
    }
    // Gregorian rule: 1900 is not a leap year because it is divisible by 100 and not by 400; 2000
    // is one.
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return !(month == 2 && day == 29 && !leap);
}

bool IsOutcomeName(const std::string& text) {
    return std::find(std::begin(OUTCOMES), std::end(OUTCOMES), text) != std::end(OUTCOMES);
}

int RunHistory(const HistoryOptions& options, std::ostream& out, std::ostream& err) {
    std::string path = options.dbPath.empty() ? DefaultRunDatabasePath() : options.dbPath;
    // An empty path means no default location could be found and no --db was given.
    if (path.empty()) {
        err << "tarv-updater-cli: no folder for the run database can be told; name it with --db "
               "FILE\n";
        return 1;
    }
    // Read mode, so the history command never changes the database.
    CRunDatabase::Opened opened = CRunDatabase::Open(path, CRunDatabase::Mode::Read);
    if (opened.database == nullptr) {
        err << "tarv-updater-cli: " << opened.error << '\n';
        return 1;
    }
    std::string error;
    // The filter goes to the database unchanged; --limit counts days with --summary and runs
    // without.
    if (options.summary) {
        std::vector<DaySummary> days;
        if (!opened.database->Summary(options.filter, days, error)) {
            err << "tarv-updater-cli: cannot read the run database " << path << ": " << error
                << '\n';
            return 1;
        }
        PrintSummary(days, options.format, out);
    } else {
        std::vector<RunRow> rows;
        if (!opened.database->Runs(options.filter, rows, error)) {
            err << "tarv-updater-cli: cannot read the run database " << path << ": " << error
                << '\n';
            return 1;
        }
        PrintRuns(rows, options.format, out);
    }
    // Flushed before status 0 is returned, so the output is written when the caller sees success.
    out.flush();
    return 0;
}

}  // namespace tarv::cli
