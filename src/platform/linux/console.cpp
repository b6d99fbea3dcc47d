/*
 * Linux side of the console front end: each Wakeup is a non-blocking eventfd counter that poll
 * watches. WaitForAny and the standard-input reader therefore return once the counter is written,
 * and Drain resets it by reading the whole count.
 */
#include "platform/console.h"

#include <cerrno>
#include <poll.h>
#include <stdexcept>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

namespace tarv::platform {

Wakeup::Wakeup() : m_native(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (m_native < 0) {
        throw std::runtime_error("cannot create an eventfd");
    }
}

Wakeup::~Wakeup() {
    close(static_cast<int>(m_native));
}

void Wakeup::Notify() {
    const std::uint64_t one = 1;
    // Non-blocking: only a counter at its limit refuses, and that one is readable already.
    if (write(static_cast<int>(m_native), &one, sizeof one) < 0) {
    }
}

// Reading an eventfd returns its whole counter and zeroes it, so one read clears any number of
// Notify calls; on a zero counter the read fails at once instead of blocking.
void Wakeup::Drain() {
    std::uint64_t count;
    if (read(static_cast<int>(m_native), &count, sizeof count) < 0) {
    }
}

bool WaitForAny(std::initializer_list<const Wakeup*> wakeups, int timeoutMs) {
    std::vector<pollfd> fds;
    for (const Wakeup* wakeup : wakeups) {
        fds.push_back({static_cast<int>(wakeup->Native()), POLLIN, 0});
    }
    // A signal's handler notifies its wake-up: an interrupted wait has something to look at.
    return poll(fds.data(), fds.size(), timeoutMs) >= 0 || errno == EINTR;
}

bool IsTerminal(std::FILE* stream) {
    return isatty(fileno(stream)) != 0;
}

int TerminalColumns(std::FILE* stream) {
    winsize size{};
    if (ioctl(fileno(stream), TIOCGWINSZ, &size) == 0) {
        return size.ws_col;
    }
    return 0;
}

std::optional<std::string> ReadStandardInputLine(const Wakeup& cancel) {
    std::string line;
    for (;;) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {static_cast<int>(cancel.Native()), POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        // Cancel is checked before standard input, so a cancel wins even when a typed byte is
        // waiting too.
        if (fds[1].revents != 0) {
            return std::nullopt;
        }
        char c;
        // One byte per read, so nothing past the line end is taken from standard input before the
        // next call.
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n <= 0) {
            return std::nullopt;
        }
        if (c == '\n') {
            return line;
        }
        line += c;
    }
}

}  // namespace tarv::platform
