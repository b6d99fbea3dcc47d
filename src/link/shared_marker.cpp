#include "link/shared_marker.h"

namespace tarv {

class CSharedInUseMarker::SharedHold final : public InUseMarker::Hold {
  public:
    explicit SharedHold(CSharedInUseMarker& owner) : m_owner(owner) {}
    ~SharedHold() override {
        // The last one lets the machine's marker go, under the lock: a link that opens a device
        // right after must not find it still held, by this very process.
        const std::lock_guard guard(m_owner.m_mutex);
        if (--m_owner.m_nHolders == 0) {
            m_owner.m_held.reset();
        }
    }
    SharedHold(const SharedHold&) = delete;
    SharedHold& operator=(const SharedHold&) = delete;

  private:
    CSharedInUseMarker& m_owner;
};

CSharedInUseMarker::CSharedInUseMarker(InUseMarker& machine) : m_machine(machine) {}

InUseMarker::Result CSharedInUseMarker::Create(std::unique_ptr<Hold>& hold) {
    hold.reset();
    const std::lock_guard guard(m_mutex);
    if (m_nHolders == 0 && m_machine.Create(m_held) == Result::AlreadyExists) {
        return Result::AlreadyExists;
    }
    // A marker that could not be made still hands out a hold, as the machine's marker lets the
    // device be used then; the count stays whole.
    ++m_nHolders;
    hold = std::make_unique<SharedHold>(*this);
    return m_held != nullptr ? Result::Created : Result::Failed;
}

int CSharedInUseMarker::Holders() const {
    const std::lock_guard guard(m_mutex);
    return m_nHolders;
}

}  // namespace tarv
