/*
 * Builds the device rig from the system's own parts: factories give the transport, sleep inhibitor
 * and marker, and the clock is the shared system clock.
 */
#include "platform/in_use_marker.h"
#include "rig/hardware_rig.h"
#include "rig/system_parts.h"

namespace tarv {
namespace {

class CHardwareRig final : public DeviceRig {
  public:
    CHidLink& Link() override { return m_link; }
    HidTransport& Transport() override { return *m_transport; }
    InUseMarker& Marker() override { return *m_marker; }
    Clock& RunClock() override { return SystemClock::Instance(); }
    SleepInhibitor& Inhibitor() override { return *m_inhibitor; }

  private:
    std::unique_ptr<SleepInhibitor> m_inhibitor = MakeSystemInhibitor();
    std::unique_ptr<HidTransport> m_transport = MakeSystemTransport();
    std::unique_ptr<InUseMarker> m_marker = platform::MakeMachineMarker();
    // Declared after the parts it is given, so it is built after them and destroyed before them.
    CHidLink m_link{*m_transport, *m_marker, SystemClock::Instance()};
};

}  // namespace

std::unique_ptr<DeviceRig> MakeHardwareRig() {
    return std::make_unique<CHardwareRig>();
}

}  // namespace tarv
