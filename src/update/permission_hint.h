// What to tell a user whose device is plugged in but cannot be had: this user may not open it,
// or another updater has it open.
#pragma once

#include <string>
#include <vector>

#include "link/hid_link.h"

namespace tarv {

// The udev rule's install commands, as the README gives them.
inline constexpr char UDEV_RULE_COMMAND[] =
    "sudo install -m 0644 res/70-tarv-updater.rules /etc/udev/rules.d/ && "
    "sudo udevadm control --reload-rules && "
    "sudo udevadm trigger --subsystem-match=hidraw --subsystem-match=usb";

// One line naming the device nodes that could not be opened and how to allow it; empty when
// there are none.
std::string PermissionHint(const std::vector<std::string>& deniedPaths);

// One line saying that the device at `heldPath` is there but another updater has it open; empty
// when `heldPath` is.
std::string InUseHint(const std::string& heldPath);

// What to say after "No device, ..." when the last OpenDevice of `link` found the device but
// could not have it: the permission hint, then the in-use hint, each when it applies.
std::vector<std::string> NoDeviceHints(const CHidLink& link);

}  // namespace tarv
