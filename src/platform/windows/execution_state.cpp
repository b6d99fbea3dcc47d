#include <windows.h>
// (windows.h first: the headers below expect its types.)
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/windows/execution_state.h"

namespace tarv::platform {
namespace {

// The execution state belongs to the thread that sets it, and holds are taken and dropped on any
// thread, the update worker included. So one keeper thread, started with the first hold, sets it
// whenever holds live and clears it whenever the last one has gone.
class Keeper {
  public:
    ~Keeper() {
        {
            std::lock_guard lock(m_mutex);
            m_bQuit = true;
        }
        m_cv.notify_all();
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

    // One more hold; true when the system took the state.
    bool Take() {
        std::unique_lock lock(m_mutex);
        ++m_nHolds;
        if (!m_thread.joinable()) {
            m_thread = std::thread([this] { Keep(); });
        }
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return m_bSet; });
        return m_bHeld;
    }

    void Drop() {
        std::lock_guard lock(m_mutex);
        --m_nHolds;
        m_cv.notify_all();
    }

  private:
    void Keep() {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_cv.wait(lock, [this] { return m_nHolds > 0 || m_bQuit; });
            if (m_bQuit) {
                return;
            }
            m_bHeld = SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED) != 0;
            m_bSet = true;
            m_cv.notify_all();
            // A hold taken while the last one goes finds the state still set: it is only
            // cleared once no hold is left when this thread looks.
            m_cv.wait(lock, [this] { return m_nHolds == 0 || m_bQuit; });
            SetThreadExecutionState(ES_CONTINUOUS);
            m_bSet = false;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_nHolds = 0;
    bool m_bSet = false;   // the keeper has set the state for the holds that live
    bool m_bHeld = false;  // and the system took it
    bool m_bQuit = false;
    std::thread m_thread;
};

class ExecutionStateHold final : public InhibitHold {
  public:
    ExecutionStateHold(std::shared_ptr<Keeper> keeper, bool held)
        : m_keeper(std::move(keeper)), m_bHeld(held) {}
    ~ExecutionStateHold() override { m_keeper->Drop(); }
    bool Held() const override { return m_bHeld; }

  private:
    std::shared_ptr<Keeper> m_keeper;
    const bool m_bHeld;
};

class ExecutionStateInhibitor final : public SleepInhibitor {
  public:
    std::unique_ptr<InhibitHold> Hold(std::string_view) override {
        const bool held = m_keeper->Take();
        return std::make_unique<ExecutionStateHold>(m_keeper, held);
    }

  private:
    // Shared with the holds, which may outlive the inhibitor.
    std::shared_ptr<Keeper> m_keeper = std::make_shared<Keeper>();
};

}  // namespace

std::unique_ptr<SleepInhibitor> MakeExecutionStateInhibitor() {
    return std::make_unique<ExecutionStateInhibitor>();
}

}  // namespace tarv::platform
