#include "platform/linux/logind_inhibitor.h"
#include "link/hidapi/hidapi_transport.h"
#include "rig/system_parts.h"

namespace tarv {

// hidapi's hidraw backend, and logind's inhibitor lock.
std::unique_ptr<HidTransport> MakeSystemTransport() {
    return std::make_unique<HidapiTransport>();
}

std::unique_ptr<SleepInhibitor> MakeSystemInhibitor() {
    return std::make_unique<LogindInhibitor>();
}

}  // namespace tarv
