/*
 * Turns a finished run into a RunRecord, formats it as one ordered JSON line and appends that line
 * to the operator's log. Versions from the device's query reply and from the package text go
 * through one ASCII-or-hex rule. Append guards each line with a leading newline when needed, a
 * space reservation first, and a take-back of partial writes.
 */
#include "station/run_log.h"

#include <ctime>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <span>

#include "base/path_text.h"
#include "platform/program.h"
#include "update/messages.h"

namespace tarv {
namespace {

// Version fields as text; a byte that is not printable ASCII makes the field hex, so the log
// stays valid JSON whatever a device answers.
std::string VersionField(std::span<const char> bytes) {
    // A single byte outside 0x20..0x7E turns the whole field to hex; an empty span counts as
    // printable and yields an empty string.
    bool printable = true;
    for (const char c : bytes) {
        printable = printable && c >= 0x20 && c <= 0x7E;
    }
    if (printable) {
        return std::string(bytes.begin(), bytes.end());
    }
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string hex = "0x";
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        // High nibble first, then low: the bytes 0x07 0x41 0x42 give "0x074142".
        hex += DIGITS[b >> 4];
        hex += DIGITS[b & 0xF];
    }
    return hex;
}

std::array<std::string, 3> VersionFields(std::span<const char> text) {
    // Three four-byte fields at offsets 0, 5 and 10, skipping bytes 4 and 9; the span must hold at
    // least 14 bytes.
    return {VersionField(text.subspan(0, 4)), VersionField(text.subspan(5, 4)),
            VersionField(text.subspan(10, 4))};
}

nlohmann::ordered_json VersionsJson(const std::array<std::string, 3>& versions) {
    return {{"program", versions[0]}, {"sound", versions[1]}, {"map", versions[2]}};
}

}  // namespace

std::optional<std::array<std::string, 3>> ReplyVersions(const InfoReply& reply) {
    // A reply is used only with the expected tag and a length inside MIN_LENGTH..MAX_LENGTH;
    // anything else leaves the record's device versions null.
    if (reply.bytes[InfoReply::OFF_TAG] != InfoReply::TAG ||
        reply.Length() < InfoReply::MIN_LENGTH || reply.Length() > InfoReply::MAX_LENGTH) {
        return std::nullopt;
    }
    // Only the first MIN_LENGTH bytes are copied, so the offsets always read a fixed-size buffer
    // whatever the reply's length.
    std::array<char, InfoReply::MIN_LENGTH> text{};
    std::copy_n(reply.bytes.begin(), text.size(), text.begin());
    return VersionFields(text);
}

std::array<std::string, 3> PackageVersions(const CUpdatePackage& package) {
    return VersionFields(package.VersionText());
}

RunRecord MakeRunRecord(const CUpdateRun& run, const CUpdatePackage& package,
                        std::string devicePath, std::chrono::system_clock::time_point start,
                        std::uint32_t durationMs) {
    RunRecord record;
    record.start = start;
    record.durationMs = durationMs;
    record.devicePath = std::move(devicePath);
    record.deviceVersions = ReplyVersions(run.DeviceInfo());
    record.packageVersions = PackageVersions(package);
    std::error_code error;
    const std::filesystem::path absolute =
        std::filesystem::absolute(PathFromText(package.Path()), error);
    // When absolute() fails, the package path is kept as given, so the record still names it.
    record.packagePath = error ? package.Path() : PathText(absolute.lexically_normal());
    // Without a digest packageSha256 stays empty, which FormatRunRecord writes as null.
    if (package.FileDigest()) {
        record.packageSha256 = Sha256Hex(*package.FileDigest());
    }
    record.outcome = run.Outcome();
    // Only failures and stops carry a message; any other outcome leaves it empty, logged as null.
    if (record.outcome == RunOutcome::Failure) {
        record.message = run.LastMessage();
    } else if (record.outcome == RunOutcome::Stopped) {
        record.message = MSG_STOPPED;
    }
    return record;
}

std::string FormatRunRecord(const RunRecord& record) {
    // ordered_json keeps insertion order, so keys come out as listed. Empty digest, message and
    // unit become null rather than "", while device, package, runId, station and place are written
    // as they are, even when empty.
    const nlohmann::ordered_json line = {
        {"start", IsoUtc(record.start)},
        {"durationMs", record.durationMs},
        {"device", record.devicePath},
        {"deviceVersions", record.deviceVersions ? VersionsJson(*record.deviceVersions)
                                                 : nlohmann::ordered_json(nullptr)},
        {"packageVersions", VersionsJson(record.packageVersions)},
        {"package", record.packagePath},
        {"packageSha256", record.packageSha256.empty()
                              ? nlohmann::ordered_json(nullptr)
                              : nlohmann::ordered_json(record.packageSha256)},
        {"result", OutcomeName(record.outcome)},
        {"message", record.message.empty() ? nlohmann::ordered_json(nullptr)
                                           : nlohmann::ordered_json(record.message)},
        {"runId", record.runId},
        {"station", record.station},
        {"place", record.place},
        {"unit", record.unit.empty() ? nlohmann::ordered_json(nullptr)
                                     : nlohmann::ordered_json(record.unit)},
    };
    // A path or message that is not UTF-8 must not lose the record.
    return line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::unique_ptr<CRunLog> CRunLog::Open(const std::string& path, std::string& error) {
    std::unique_ptr<platform::AppendFile> file = platform::AppendFile::Open(path, error);
    if (!file) {
        error = "cannot write the log " + path + ": " + error;
        return nullptr;
    }
    // Plain new is used because the constructor is private, out of make_unique's reach.
    return std::unique_ptr<CRunLog>(new CRunLog(path, std::move(file)));
}

CRunLog::~CRunLog() = default;

bool CRunLog::Append(const RunRecord& record, std::string& error) {
    std::string line = FormatRunRecord(record) + "\n";
    const auto fail = [&](const std::string& why) {
        error = "cannot write the log " + m_path + ": " + why;
        return false;
    };

    // A line left unfinished before (a crash, another program) must not swallow this one.
    if (const std::optional<char> last = m_file->LastByte(); last && *last != '\n') {
        // The leading newline closes the stray line so this record starts its own; when LastByte
        // gives nothing, none is added.
        line.insert(line.begin(), '\n');
    }
    // Room for the whole record first, so a full disk refuses it before a byte goes out.
    std::string why;
    if (!m_file->Reserve(line.size(), why)) {
        return fail(why + "; the record was not written");
    }
    const std::int64_t n = m_file->Append(line, why);
    if (n < 0) {
        return fail(why);
    }
    if (static_cast<std::size_t>(n) != line.size()) {
        // Take the part back, so that the file holds whole records only.
        if (m_file->TakeBack(static_cast<std::size_t>(n))) {
            return fail("the disk took only part of the record, which was taken back");
        }
        return fail("the record went out in part");
    }
    return true;
}

}  // namespace tarv
