/*
 * Loads an update package, with its SHA-256 checked the way an update checks it, and runs the
 * checks a run makes before touching a device. It prints the result either as one JSON object or
 * as a text report. RunInspect stops with status 1 and PrintRefusal when loading is refused.
 * Otherwise ValidatePackage runs, and PrintJson or PrintText reports both the header and the
 * validation verdict, so a package refused by validation still has its contents printed. A given
 * load tick replaces the clock, so two runs print the same bytes.
 */
#include "cli/inspect.h"

#include <cstdio>
#include <nlohmann/json.hpp>
#include <ostream>
#include <span>
#include <string_view>

#include "package/checksum_file.h"
#include "package/package.h"
#include "station/package_gate.h"
#include "update/validation.h"

namespace tarv::cli {
namespace {

// Two lowercase digits per byte, high nibble first, so the byte 0xA5 becomes "a5".
std::string Hex(std::span<const char> bytes) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        text += DIGITS[b >> 4];
        text += DIGITS[b & 0xF];
    }
    return text;
}

std::string Printable(std::span<const char> bytes) {
    std::string text;
    for (const char c : bytes) {
        // Bytes outside 0x20–0x7E, including negative chars, show as '.'.
        text += (c >= 0x20 && c < 0x7F) ? c : '.';
    }
    return text;
}

std::string Format(const char* format, auto... args) {
    char line[256];
    // Output longer than 255 characters is cut off by snprintf.
    std::snprintf(line, sizeof line, format, args...);
    return line;
}

nlohmann::json SectionJson(const PackageSection& s) {
    return {{"present", s.Present()},
            {"offset", s.Offset},
            {"length", s.Length},
            {"flashAddress", s.FlashAddress},
            {"version", Hex(s.Version)}};
}

void PrintSection(std::ostream& out, const char* name, const PackageSection& s) {
    // An absent section shows "absent" in the length column instead of a number.
    const std::string length = s.Present() ? Format("0x%08x", s.Length) : "absent";
    out << Format("%-8s 0x%08x  %-10s  0x%08x     %-4s (%s)\n", name, s.Offset, length.c_str(),
                  s.FlashAddress, Printable(s.Version).c_str(), Hex(s.Version).c_str());
}

nlohmann::json ValidationJson(const ValidationResult& v) {
    // A refusal has the same shape as PrintRefusal's object: ok false, error, and a hint only when
    // there is detail.
    if (!v.ok()) {
        nlohmann::json refusal{{"ok", false}, {"error", v.message}};
        if (!v.detail.empty()) {
            refusal["hint"] = v.detail;
        }
        return refusal;
    }
    nlohmann::json checkBytes = nlohmann::json::array();
    for (const auto& b : v.checkBytes) {
        // A missing check byte is written as null.
        checkBytes.push_back(b ? nlohmann::json(*b) : nlohmann::json(nullptr));
    }
    return {{"ok", true},
            {"lengths", v.lengths},
            {"checks", v.checks},
            {"checkBytes", checkBytes},
            {"timeLeftMs", v.timeLeftMs},
            {"basePercent", v.progress.basePercent}};
}

std::string SectionWords(const std::array<std::uint32_t, 3>& values) {
    static constexpr const char* NAMES[] = {"program", "sound", "map"};
    std::string text;
    for (std::size_t s = 0; s < 3; ++s) {
        text += s == 0 ? "" : "  ";
        // The SECTION_ABSENT marker prints as "absent" rather than as a hex value.
        text += values[s] == SECTION_ABSENT ? Format("%s absent", NAMES[s])
                                            : Format("%s 0x%08x", NAMES[s], values[s]);
    }
    return text;
}

void PrintValidation(std::ostream& out, const ValidationResult& v) {
    if (!v.ok()) {
        // Only the message goes here; RunInspect writes the detail to stderr.
        out << "Run checks          refused: " << v.message << '\n';
        return;
    }
    out << "Run checks          passed\n";
    out << "Record lengths      " << SectionWords(v.lengths) << '\n';
    out << "Record checks       " << SectionWords(v.checks) << '\n';
    out << Format("Time estimate       %u ms, bar from %u%%\n", v.timeLeftMs,
                  static_cast<unsigned>(v.progress.basePercent));
}

// A package that is refused: its message and hint, as one JSON object or on stderr.
void PrintRefusal(const PackageVerdict& verdict, bool json, std::ostream& out, std::ostream& err) {
    if (json) {
        nlohmann::json refusal{{"ok", false}, {"error", verdict.message}};
        if (!verdict.hint.empty()) {
            refusal["hint"] = verdict.hint;
        }
        out << refusal.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
        return;
    }
    err << verdict.message << '\n';
    if (!verdict.hint.empty()) {
        err << verdict.hint << '\n';
    }
}

void PrintJson(const CUpdatePackage& package, const ExpectedDigest& expected,
               const ValidationResult& validation, std::ostream& out) {
    const PackageHeader header = package.Header();
    const nlohmann::json result = {
        {"ok", true},
        {"sha256", Sha256Hex(*package.FileDigest())},
        {"sha256CheckedAgainst",
         expected.digest ? nlohmann::json(expected.source) : nlohmann::json(nullptr)},
        {"payloadLength", package.PayloadLength()},
        {"mapScrambleLength", header.MapScrambleLength},
        {"versionTextHex", Hex(package.VersionText())},
        {"program", SectionJson(header.Program)},
        {"sound", SectionJson(header.Sound)},
        {"map", SectionJson(header.Map)},
        {"checks",
         {{"program", header.ProgramCheck},
          {"sound", header.SoundCheck},
          {"map", header.MapCheck}}},
        {"validation", ValidationJson(validation)},
    };
    out << result.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
}

void PrintText(const std::string& packagePath, const CUpdatePackage& package,
               const ExpectedDigest& expected, const ValidationResult& validation,
               std::ostream& out) {
    const PackageHeader header = package.Header();
    const PackageVersionText& version = package.VersionText();
    out << "Package             " << packagePath << '\n';
    out << "SHA-256             " << Sha256Hex(*package.FileDigest()) << '\n';
    // With no expected digest, the line names the checksum file that was looked for.
    out << "SHA-256 check       "
        << (expected.digest ? "matches " + expected.source
                            : "none: no " + ChecksumFilePath(packagePath) + " and no --sha256")
        << '\n';
    out << Format("Payload length      %u bytes (0x%x)\n", package.PayloadLength(),
                  package.PayloadLength());
    out << Format("MapScrambleLength   %u\n", header.MapScrambleLength);
    out << "Section  Offset      Length      Flash address  Version\n";
    PrintSection(out, "program", header.Program);
    PrintSection(out, "sound", header.Sound);
    PrintSection(out, "map", header.Map);
    out << Format("Check bytes         program 0x%02x  sound 0x%02x  map 0x%02x\n",
                  header.ProgramCheck, header.SoundCheck, header.MapCheck);
    // The first 14 bytes are shown as characters and the whole text as hex.
    out << "Version text        " << Printable(std::span(version).first(14)) << " (" << Hex(version)
        << ")\n";
    PrintValidation(out, validation);
}

}  // namespace

int RunInspect(const InspectOptions& options, std::ostream& out, std::ostream& err) {
    CUpdatePackage package;
    LoadOptions load;
    load.packagePath = options.packagePath;
    // The clock exists either way but is used only when --load-tick was given; the 0 is never read
    // otherwise.
    VirtualClock fixedTick(options.loadTick.value_or(0));
    if (options.loadTick) {
        load.clock = &fixedTick;
    }
    // The digest is checked as an update checks it: a package whose bytes are not the ones its
    // maker published is refused here too, before any of it is read as a header.
    ExpectedDigest expected;
    // Fills expected with the digest compared against and its source, which both printers report.
    const PackageVerdict verdict = LoadCheckedPackage(package, load, options.sha256, expected);
    if (!verdict.ok()) {
        PrintRefusal(verdict, options.json, out, err);
        return 1;
    }
    // The checks a run makes before it touches the device; no device is involved. A package
    // that loads but fails them would fail on every device, so it counts as refused.
    const ValidationResult validation = ValidatePackage(package);
    // In text mode the hint goes to stderr; in JSON mode it is the "hint" field instead.
    if (!validation.ok() && !validation.detail.empty() && !options.json) {
        err << validation.detail << '\n';
    }
    if (options.json) {
        PrintJson(package, expected, validation, out);
    } else {
        PrintText(options.packagePath, package, expected, validation, out);
    }
    // The report is printed either way; only validation decides the status.
    return validation.ok() ? 0 : 1;
}

}  // namespace tarv::cli
