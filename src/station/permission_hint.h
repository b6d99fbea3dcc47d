// What to tell a user whose device is plugged in but cannot be had: this user may not open it,
// or another updater has it open.
#pragma once

#include <string>
#include <vector>

#include "link/hid_link.h"
#include "platform/device_access.h"

namespace tarv {

// One line naming the device nodes that could not be opened and what to do about it, in this
// system's terms (platform/device_access.h); empty when there are none.
std::string PermissionHint(const std::vector<std::string>& deniedPaths);

// One line saying that the device at `heldPath` is there but another updater has it open; empty
// when `heldPath` is.
std::string InUseHint(const std::string& heldPath);

// What to say after "No device, ..." when the last OpenDevice of `link` found the device but
// could not have it: the permission hint, then the in-use hint, each when it applies.
std::vector<std::string> NoDeviceHints(const CHidLink& link);

}  // namespace tarv
