#include "platform/in_use_marker.h"

#include <windows.h>

namespace tarv {
namespace {

// The marker as a named mutex: created unowned, never waited on; only its existence counts.
// It goes with the last handle to it, also when its holder crashes.
class NamedMutexMarker final : public InUseMarker {
  public:
    explicit NamedMutexMarker(std::string name) : m_name(std::move(name)) {}
    Result Create(std::unique_ptr<Hold>& hold) override;

  private:
    std::string m_name;
};

class MutexHold final : public InUseMarker::Hold {
  public:
    explicit MutexHold(HANDLE mutex) : m_mutex(mutex) {}
    ~MutexHold() override { CloseHandle(m_mutex); }
    MutexHold(const MutexHold&) = delete;
    MutexHold& operator=(const MutexHold&) = delete;

  private:
    HANDLE m_mutex;
};

}  // namespace

InUseMarker::Result NamedMutexMarker::Create(std::unique_ptr<Hold>& hold) {
    hold.reset();
    HANDLE mutex = CreateMutexA(nullptr, FALSE, m_name.c_str());
    if (mutex == nullptr) {
        return Result::Failed;
    }
    if (GetLastError() == ERROR_ALREADY_EXISTS) {
        CloseHandle(mutex);
        return Result::AlreadyExists;
    }
    hold = std::make_unique<MutexHold>(mutex);
    return Result::Created;
}

std::unique_ptr<InUseMarker> platform::MakeMachineMarker(std::string name) {
    return std::make_unique<NamedMutexMarker>(std::move(name));
}

}  // namespace tarv
