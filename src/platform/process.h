// What the run database needs of the system: who and where this process is, whether another
// process still runs, random bytes for run ids, the local calendar and the user's data folder.
// Declared here for every system; each one defines them in its own folder.
#pragma once

#include <cstdint>
#include <ctime>
#include <span>
#include <string>

namespace tarv::platform {

// This machine's name (UTF-8); empty when it cannot be told.
std::string HostName();

// This process's id.
std::int64_t ProcessId();

// False only when no process with id `pid` runs on this machine now: an error other than "no
// such process" (say, not permitted to look) counts as running, so a record is never taken for
// abandoned while its writer may live.
bool ProcessRuns(std::int64_t pid);

// Fills `bytes` from the system's cryptographic random source. False when it could not.
bool RandomBytes(std::span<std::uint8_t> bytes);

// `when` as a calendar time in the local time zone.
std::tm LocalCalendar(std::time_t when);

// The folder where this user's programs keep their data: $XDG_DATA_HOME, else ~/.local/share on
// Linux; %LOCALAPPDATA% on Windows. UTF-8, without a trailing separator; empty when none can be
// told (no home, no profile).
std::string UserDataFolder();

}  // namespace tarv::platform
