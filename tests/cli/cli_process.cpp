/*
 * Starts a program as a child with fork and execve, with its stdout and stderr on pipes, or all
 * three streams on a pseudo-terminal. It collects the output with poll and reaps the child for its
 * exit status. The constructor sets up the descriptors and a private XDG_DATA_HOME. WaitForOutput
 * and Finish both drain through ReadSome into m_result, while Signal and Type act on the running
 * child. Finish must run before destruction to get a status; otherwise the destructor kills the
 * child with SIGKILL and reaps it.
 */
#include "cli_process.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

namespace tarv::testing {

CliProcess::CliProcess(const std::vector<std::string>& arguments, bool onTerminal,
                       const std::string& program, const std::string& dataHome) {
    // argv points into the strings of words, so words must not change after the loop below.
    std::vector<std::string> words{program};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    // A run database of its own for each process, unless the test names one: runs of other
    // tests (one cut off on purpose, say) are none of this one's business.
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // Any inherited XDG_DATA_HOME is dropped so that the one added below is the only one the
        // child sees.
        if (std::string_view(*entry).rfind("XDG_DATA_HOME=", 0) != 0) {
            environment.emplace_back(*entry);
        }
    }
    environment.push_back("XDG_DATA_HOME=" +
                          (dataHome.empty() ? m_data.path().string() : dataHome));
    std::vector<char*> envp;
    for (std::string& entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    std::string terminalName;
    if (onTerminal) {
        // On a terminal only the master end is kept: out[0] serves both reading and Type's writes,
        // m_nErrFd stays -1, and stderr arrives mixed into m_result.out.
        out[0] = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (out[0] < 0 || grantpt(out[0]) != 0 || unlockpt(out[0]) != 0) {
            throw std::runtime_error("no pseudo-terminal");
        }
        terminalName = ptsname(out[0]);
    } else if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        throw std::runtime_error("no pipe");
    }

    m_nPid = fork();
    if (m_nPid < 0) {
        throw std::runtime_error("no fork");
    }
    if (m_nPid == 0) {
        // Only async-signal-safe calls from here on.
        if (onTerminal) {
            // setsid leaves the child in a new session with no controlling terminal, so opening
            // the slave below makes it the controlling one.
            setsid();
            const int terminal = open(terminalName.c_str(), O_RDWR);  // becomes the controlling one
            dup2(terminal, 0);
            dup2(terminal, 1);
            dup2(terminal, 2);
        } else {
            const int nothing = open("/dev/null", O_RDONLY);
            dup2(nothing, 0);
            dup2(out[1], 1);
            dup2(err[1], 2);
        }
        execve(argv[0], argv.data(), envp.data());
        // If execve fails, the child exits with status 127, which Finish reports like any other
        // exit status.
        _exit(127);
    }
    m_nOutFd = out[0];
    if (!onTerminal) {
        // The parent's write ends must be closed, or read would never see the end of the stream
        // after the child exits.
        close(out[1]);
        close(err[1]);
        m_nErrFd = err[0];
    }
}

CliProcess::~CliProcess() {
    // Finish sets m_nPid to -1, so a child that was already reaped is not killed again.
    if (m_nPid > 0) {
        kill(m_nPid, SIGKILL);
        waitpid(m_nPid, nullptr, 0);
    }
    for (const int fd : {m_nOutFd, m_nErrFd}) {
        if (fd >= 0) {
            close(fd);
        }
    }
}

bool CliProcess::ReadSome(int timeoutMs) {
    pollfd fds[2];
    std::string* sinks[2];
    nfds_t count = 0;
    if (m_nOutFd >= 0) {
        fds[count] = {m_nOutFd, POLLIN, 0};
        sinks[count++] = &m_result.out;
    }
    if (m_nErrFd >= 0) {
        fds[count] = {m_nErrFd, POLLIN, 0};
        sinks[count++] = &m_result.err;
    }
    if (count == 0) {
        return false;
    }
    // Returns true while progress is possible: data read, a stream closed, or poll interrupted
    // (EINTR). Returns false on timeout, on another poll error, or once both descriptors are
    // closed.
    const int ready = poll(fds, count, timeoutMs);
    if (ready < 0) {
        return errno == EINTR;
    }
    if (ready == 0) {
        return false;  // nothing within the time
    }
    for (nfds_t i = 0; i < count; ++i) {
        if (fds[i].revents == 0) {
            continue;
        }
        std::array<char, 4096> chunk;
        const ssize_t n = read(fds[i].fd, chunk.data(), chunk.size());
        if (n > 0) {
            sinks[i]->append(chunk.data(), static_cast<std::size_t>(n));
            continue;
        }
        // End of the stream; a terminal whose last user left says EIO.
        close(fds[i].fd);
        (fds[i].fd == m_nOutFd ? m_nOutFd : m_nErrFd) = -1;
    }
    return true;
}

bool CliProcess::WaitForOutput(std::string_view text, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (m_result.out.find(text) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        // Each poll waits only for what is left of the timeout: with 500 ms given and 200 ms
        // spent, it waits at most 300 ms.
        if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) {
            return false;
        }
    }
    return true;
}

void CliProcess::Type(std::string_view text) {
    if (write(m_nOutFd, text.data(), text.size()) < 0) {
        throw std::runtime_error("cannot type on the terminal");
    }
}

void CliProcess::Signal(int signal) {
    kill(m_nPid, signal);
}

CliResult CliProcess::Finish() {
    // Drains until ReadSome reports nothing more, normally once both streams have ended, before
    // reaping.
    while (ReadSome()) {
    }
    int raw = 0;
    waitpid(m_nPid, &raw, 0);
    m_nPid = -1;
    // A child ended by a signal gives -1. A status of 128 plus a signal therefore means the
    // program caught the signal and exited with that code itself.
    m_result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return m_result;
}

CliResult RunCli(const std::vector<std::string>& arguments, const std::string& dataHome) {
    return CliProcess(arguments, false, TARV_CLI_PATH, dataHome).Finish();
}

}  // namespace tarv::testing
