// The rig of the real device.
#pragma once

#include <memory>

#include "station/device_rig.h"

namespace tarv {

// The real device through the system's HID transport (hidapi on Linux, the HID class on
// Windows), the machine-wide in-use marker, the system clock and the system's sleep hold
// (logind's lock, where there is a logind; the thread execution state on Windows).
std::unique_ptr<DeviceRig> MakeHardwareRig();

}  // namespace tarv
