// What the program needs of the system it runs on, about itself: its own file, its standard
// streams, the calendar, and a hint for large buffers. Declared here for every system; each one
// defines them in its own folder (linux/, windows/), so that nothing above names a system call.
#pragma once

#include <cstddef>
#include <ctime>
#include <string>
#include <vector>

namespace tarv::platform {

// The running program's own file as an absolute path in UTF-8; empty when it cannot be told.
std::string ExecutablePath();

// The working directory in UTF-8 with its trailing separator; empty when it cannot be had (it
// was removed).
std::string CurrentDirectory();

// True for a character that separates a path's folders on this system.
bool IsPathSeparator(char c);

// The standard streams are there whatever else the program opens: a program started with one of
// them closed (`>&-`, a service manager) would otherwise hand its number to the next file it
// opens, and the status lines meant for stdout would land in, say, the log. On Windows they also
// write bytes as they are (no line ends rewritten) and a console shows them as UTF-8. First thing
// in main.
// Returns which of stdout and stderr the program was started without: what it prints there goes
// nowhere, which a program whose exit status says whether its output was read must know.
struct MissingStandardStreams {
    bool out = false;
    bool err = false;
};
MissingStandardStreams OpenMissingStandardDescriptors();

// The program's arguments in UTF-8, the program's name first: `argv` as given on Linux; on
// Windows the wide command line, since `argv` there is in the system's narrow code page.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// `when` as a UTC calendar time.
std::tm UtcCalendar(std::time_t when);

// [data, data + size) is one large buffer, written once and then read through: where the system
// can, it backs it with large pages. Only a hint; nothing changes when it is not taken.
void AdviseLargeBuffer(void* data, std::size_t size);

}  // namespace tarv::platform
