// The in-use marker shared by the links of one process that drives several devices at once.
//
// The marker is machine-wide: while it exists, every other updater counts its device as in use.
// A station with a link per device holds it while any of its devices is open. The first link to
// open a device takes the marker, the last one to close its device lets it go, and the station's
// own links never count each other as "another updater".
#pragma once

#include <memory>
#include <mutex>

#include "platform/in_use_marker.h"

namespace tarv {

class CSharedInUseMarker final : public InUseMarker {
  public:
    // `machine` (the machine-wide marker) must outlive this marker and every hold it hands out.
    explicit CSharedInUseMarker(InUseMarker& machine);

    // Created with a hold on the shared marker, taking the machine's when none of this
    // process's links holds it yet; AlreadyExists when another process has it; Failed when it
    // could not be made (the device may then be used without it, as with one link).
    Result Create(std::unique_ptr<Hold>& hold) override;

    // Holds handed out and not yet released.
    int Holders() const;

  private:
    class SharedHold;

    InUseMarker& m_machine;
    mutable std::mutex m_mutex;                 // guards the two below
    std::unique_ptr<InUseMarker::Hold> m_held;  // the machine's marker, while anyone holds it
    int m_nHolders = 0;
};

}  // namespace tarv
