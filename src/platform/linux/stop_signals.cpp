/*
 * Records the first of SIGINT, SIGTERM and SIGHUP in a lock-free atomic and notifies a never-freed
 * Wakeup from the handler; BlockStopSignals masks the three per thread and restores the earlier
 * mask.
 */
#include "platform/stop_signals.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <pthread.h>

namespace tarv::platform {
namespace {

constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
static_assert(SIGHUP == STOP_HANG_UP && SIGINT == STOP_INTERRUPT && SIGTERM == STOP_TERMINATE);

std::atomic<int> g_nStopSignal{0};
static_assert(std::atomic<int>::is_always_lock_free, "used from a signal handler");

// Made before any handler is installed, and never destroyed: a signal may come at exit.
Wakeup& TheStopWakeup() {
    static Wakeup* const wakeup = new Wakeup;
    return *wakeup;
}

void OnStopSignal(int signal) {
    // Notify's write may set errno under the interrupted code, so it is put back.
    const int savedErrno = errno;
    int none = 0;
    // The exchange succeeds only while the value is 0: after SIGTERM, a later Ctrl-C still leaves
    // 15.
    g_nStopSignal.compare_exchange_strong(none, signal);
    TheStopWakeup().Notify();  // one write(2): safe here
    errno = savedErrno;
}

}  // namespace

struct BlockStopSignals::Saved {
    sigset_t previous{};
};

void InstallStopSignals() {
    TheStopWakeup();
    struct sigaction action {};
    action.sa_handler = &OnStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes interrupted slow calls rather than failing them with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int signal : STOP_SIGNALS) {
        sigaction(signal, &action, nullptr);
    }
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

int StopSignalNumber() {
    return g_nStopSignal.load();
}

const Wakeup& StopWakeup() {
    return TheStopWakeup();
}

BlockStopSignals::BlockStopSignals() : m_saved(std::make_unique<Saved>()) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (const int signal : STOP_SIGNALS) {
        sigaddset(&stopSignals, signal);
    }
    // Threads created while blocked inherit this mask.
    pthread_sigmask(SIG_BLOCK, &stopSignals, &m_saved->previous);
}

BlockStopSignals::~BlockStopSignals() {
    pthread_sigmask(SIG_SETMASK, &m_saved->previous, nullptr);
}

}  // namespace tarv::platform
