// What a user can do when this system refuses them the device they plugged in: the sentence that
// follows "..., but this user may not open it." in the updater's hint.
#pragma once

#include <string>

namespace tarv {

// The udev rule's install commands, as the README gives them (Linux).
inline constexpr char UDEV_RULE_COMMAND[] =
    "sudo install -m 0644 res/70-tarv-updater.rules /etc/udev/rules.d/ && "
    "sudo udevadm control --reload-rules && "
    "sudo udevadm trigger --subsystem-match=hidraw --subsystem-match=usb";

namespace platform {

// On Linux how to install the udev rule; on Windows, where any user may open the device, that
// another program holds it for itself.
std::string DeviceAccessRemedy();

}  // namespace platform
}  // namespace tarv
