/*
 * Simulates the machine-wide in-use marker. Create hands out at most one live hold at a time,
 * tracked by a shared atomic count that each hold lowers when it is destroyed. SetHeldElsewhere
 * and SetCreateFails let tests force the other outcomes of Create.
 */
#include <utility>

#include "sim/simulator.h"

namespace tarv::sim {
namespace {

class CountedHold final : public InUseMarker::Hold {
  public:
    // Adopts the count that Create took.
    explicit CountedHold(std::shared_ptr<std::atomic<int>> live) : m_nLive(std::move(live)) {}
    ~CountedHold() override { m_nLive->fetch_sub(1); }
    CountedHold(const CountedHold&) = delete;
    CountedHold& operator=(const CountedHold&) = delete;

  private:
    std::shared_ptr<std::atomic<int>> m_nLive;
};

}  // namespace

// The count is shared with the holds, so a hold that outlives the marker still has a valid counter
// to lower.
SimInUseMarker::SimInUseMarker() : m_nLiveHolds(std::make_shared<std::atomic<int>>(0)) {}

InUseMarker::Result SimInUseMarker::Create(std::unique_ptr<Hold>& hold) {
    // Releasing the passed-in hold first lowers the count before the check, so re-creating one's
    // own hold can succeed, and every failure leaves `hold` null.
    hold.reset();
    if (m_bHeldElsewhere.load()) {
        return Result::AlreadyExists;
    }
    if (m_bCreateFails.load()) {
        return Result::Failed;
    }
    // As the machine's marker: one holder at a time, also within this process.
    int none = 0;
    // The compare-exchange from 0 to 1 lets only one of two racing Create calls win.
    if (!m_nLiveHolds->compare_exchange_strong(none, 1)) {
        return Result::AlreadyExists;
    }
    hold = std::make_unique<CountedHold>(m_nLiveHolds);
    return Result::Created;
}

void SimInUseMarker::SetHeldElsewhere(bool held) {
    m_bHeldElsewhere.store(held);
}

void SimInUseMarker::SetCreateFails(bool fails) {
    m_bCreateFails.store(fails);
}

int SimInUseMarker::LiveHolds() const {
    return m_nLiveHolds->load();
}

}  // namespace tarv::sim
