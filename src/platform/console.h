// What the console front end needs of the system: waking its main thread from any thread,
// whether a stream is a terminal and how wide, and a line typed on standard input that another
// thread can give up on.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <optional>
#include <string>

namespace tarv::platform {

// A wake-up call across threads that never blocks the caller. Several calls before the waiter
// looks count as one. Notify is also safe in a signal handler.
class Wakeup {
  public:
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    // Any thread; returns at once.
    void Notify();
    // Unnotified again until the next Notify.
    void Drain();

    // The system's object behind it (an eventfd, an event handle), for WaitForAny.
    std::intptr_t Native() const { return m_native; }

  private:
    std::intptr_t m_native;
};

// Waits until one of `wakeups` is notified (they stay notified) or `timeoutMs` has passed;
// a negative timeout waits without limit. False when the system could not wait at all.
bool WaitForAny(std::initializer_list<const Wakeup*> wakeups, int timeoutMs);

// Whether `stream` is a terminal (a console window on Windows).
bool IsTerminal(std::FILE* stream);
// How many columns the terminal behind `stream` has; 0 when it cannot tell.
int TerminalColumns(std::FILE* stream);

// One line from standard input, without its line end. Nothing at the input's end, on an error,
// or once `cancel` is notified (also while waiting). The caller's thread waits; `cancel` may be
// notified from any other.
std::optional<std::string> ReadStandardInputLine(const Wakeup& cancel);

}  // namespace tarv::platform
