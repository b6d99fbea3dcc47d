#include "link/winhid/winhid_transport.h"
#include "platform/windows/execution_state.h"
#include "rig/system_parts.h"

namespace tarv {

// The HID class through SetupDi and overlapped reports, and the thread execution state.
std::unique_ptr<HidTransport> MakeSystemTransport() {
    return std::make_unique<WinHidTransport>(RealWinHidFunctions());
}

std::unique_ptr<SleepInhibitor> MakeSystemInhibitor() {
    return platform::MakeExecutionStateInhibitor();
}

}  // namespace tarv
