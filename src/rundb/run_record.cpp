/*
 * Turns a run's identity and times into text for the run database. A run id is made from 16 random
 * bytes with the version and variant bits set. Times become UTC ISO text with milliseconds or a
 * local calendar day, using the platform's calendar breakdown and strftime.
 */
#include "rundb/run_record.h"

#include <cstdio>
#include <random>

#include "platform/process.h"
#include "platform/program.h"

namespace tarv {

// UnitSource::None breaks out to the empty text, and so does any value outside the enum.
const char* UnitSourceName(UnitSource source) {
    switch (source) {
        case UnitSource::Serial:
            return "serial";
        case UnitSource::Operator:
            return "operator";
        case UnitSource::None:
            break;
    }
    return "";
}

std::string NewRunId() {
    std::array<std::uint8_t, 16> bytes{};
    // When the system source fails, one static generator fills the bytes. It is seeded once from
    // random_device mixed with the steady clock and keeps advancing across calls.
    if (!platform::RandomBytes(bytes)) {
        // No system source: still unique enough within a database, never the same twice here.
        static std::mt19937_64 fallback(
            std::random_device{}() ^
            static_cast<std::uint64_t>(
                std::chrono::steady_clock::now().time_since_epoch().count()));
        for (std::uint8_t& b : bytes) {
            b = static_cast<std::uint8_t>(fallback());
        }
    }
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 hex digits, 36 characters
        // in all.
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text += '-';
        }
        text += DIGITS[bytes[i] >> 4];
        text += DIGITS[bytes[i] & 0xF];
    }
    return text;
}

std::string IsoUtc(std::chrono::system_clock::time_point at) {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    // For example, 1234 ms gives 1 second here and ".234Z" appended after strftime's n characters.
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    const std::tm utc = platform::UtcCalendar(seconds);
    char text[40];
    const std::size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + n, sizeof text - n, ".%03dZ", static_cast<int>(ms % 1000));
    return text;
}

std::string LocalDay(std::chrono::system_clock::time_point at) {
    const std::tm local = platform::LocalCalendar(std::chrono::system_clock::to_time_t(at));
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &local);
    return text;
}

}  // namespace tarv
