#include <windows.h>
// (windows.h first: the headers below expect its types.)
#include <deque>
#include <io.h>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/console.h"

namespace tarv::platform {
namespace {

HANDLE HandleOf(std::intptr_t native) {
    return reinterpret_cast<HANDLE>(native);
}

HANDLE HandleOf(std::FILE* stream) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

// Standard input read a line at a time by a thread of its own: neither a pipe nor a console can
// be waited on together with an event in one call, but the reader's lines can. The thread lives
// as long as the process; one blocked in a read when the program ends is ended with it.
class LineReader {
  public:
    static LineReader& Instance() {
        static LineReader* const reader = new LineReader;  // outlives every static object
        return *reader;
    }

    std::optional<std::string> Next(const Wakeup& cancel) {
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                if (!m_lines.empty()) {
                    std::string line = std::move(m_lines.front());
                    m_lines.pop_front();
                    if (m_lines.empty() && !m_bEnded) {
                        ResetEvent(m_ready);
                    }
                    return line;
                }
                if (m_bEnded) {
                    return std::nullopt;
                }
            }
            const HANDLE handles[2] = {m_ready, HandleOf(cancel.Native())};
            const DWORD woken = WaitForMultipleObjects(2, handles, FALSE, INFINITE);
            if (woken != WAIT_OBJECT_0) {
                return std::nullopt;  // cancelled, or nothing to wait with
            }
        }
    }

  private:
    LineReader() : m_ready(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        if (m_ready == nullptr) {
            throw std::runtime_error("cannot create an event");
        }
        std::thread([this] { Read(); }).detach();
    }

    void Read() {
        const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
        std::string line;
        char chunk[256];
        DWORD n = 0;
        while (input != nullptr && input != INVALID_HANDLE_VALUE &&
               ReadFile(input, chunk, sizeof chunk, &n, nullptr) && n > 0) {
            std::lock_guard lock(m_mutex);
            for (DWORD i = 0; i < n; ++i) {
                if (chunk[i] == '\n') {
                    if (!line.empty() && line.back() == '\r') {
                        line.pop_back();
                    }
                    m_lines.push_back(std::move(line));
                    line.clear();
                } else {
                    line += chunk[i];
                }
            }
            if (!m_lines.empty()) {
                SetEvent(m_ready);
            }
        }
        std::lock_guard lock(m_mutex);
        m_bEnded = true;
        SetEvent(m_ready);
    }

    std::mutex m_mutex;
    std::deque<std::string> m_lines;
    bool m_bEnded = false;
    const HANDLE m_ready;  // set while a line or the end waits to be taken
};

}  // namespace

Wakeup::Wakeup()
    : m_native(reinterpret_cast<std::intptr_t>(CreateEventW(nullptr, TRUE, FALSE, nullptr))) {
    if (m_native == 0) {
        throw std::runtime_error("cannot create an event");
    }
}

Wakeup::~Wakeup() {
    CloseHandle(HandleOf(m_native));
}

void Wakeup::Notify() {
    SetEvent(HandleOf(m_native));
}

void Wakeup::Drain() {
    ResetEvent(HandleOf(m_native));
}

bool WaitForAny(std::initializer_list<const Wakeup*> wakeups, int timeoutMs) {
    std::vector<HANDLE> handles;
    for (const Wakeup* wakeup : wakeups) {
        handles.push_back(HandleOf(wakeup->Native()));
    }
    return WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), FALSE,
                                  timeoutMs < 0 ? INFINITE : static_cast<DWORD>(timeoutMs)) !=
           WAIT_FAILED;
}

bool IsTerminal(std::FILE* stream) {
    DWORD mode = 0;
    if (GetConsoleMode(HandleOf(stream), &mode) == 0) {
        return false;
    }
    // A line redrawn in place is written with the terminal's escape sequences, which a console
    // takes only with its virtual terminal on (standard_streams.cpp turns it on where it can);
    // where it is off, output is plain lines.
    return stream == stdin || (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int TerminalColumns(std::FILE* stream) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (GetConsoleScreenBufferInfo(HandleOf(stream), &info) == 0) {
        return 0;
    }
    return info.srWindow.Right - info.srWindow.Left + 1;
}

std::optional<std::string> ReadStandardInputLine(const Wakeup& cancel) {
    return LineReader::Instance().Next(cancel);
}

}  // namespace tarv::platform
