/*
 * Linux answers to the run database's system questions; failures come back as empty strings or
 * false.
 */
#include "platform/process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <sys/random.h>
#include <unistd.h>

namespace tarv::platform {

std::string HostName() {
    char name[256] = {};
    // Passing one byte less than the buffer keeps a terminating NUL even when a long name is cut
    // off, since gethostname need not add one then.
    if (gethostname(name, sizeof name - 1) != 0) {
        return {};
    }
    return name;
}

std::int64_t ProcessId() {
    return static_cast<std::int64_t>(getpid());
}

bool ProcessRuns(std::int64_t pid) {
    if (pid <= 0) {
        return false;
    }
    // Signal 0 only checks for existence; EPERM means the process lives under another user, so
    // only ESRCH counts as gone.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH;
}

bool RandomBytes(std::span<std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // getrandom may return fewer bytes than asked or be interrupted, so the loop resumes at
        // the offset reached.
        const ssize_t n = getrandom(bytes.data() + done, bytes.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::tm LocalCalendar(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    return local;
}

std::string UserDataFolder() {
    // An XDG path that is not absolute is to be ignored, as the base directory rules say.
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
        return data;
    }
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return std::string(home) + "/.local/share";
    }
    return {};
}

}  // namespace tarv::platform
