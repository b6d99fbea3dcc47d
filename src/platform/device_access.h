// What a user can do when this system refuses them the device they plugged in: the sentence that
// follows "..., but this user may not open it." in the updater's hint.
#pragma once

#include <string>

namespace tarv {

// The udev rule's file name, as the package installs it and the source tree holds it (res/).
inline constexpr char UDEV_RULE_NAME[] = "70-tarv-updater.rules";
// Makes udev read its rules again and apply them to the devices plugged in already.
inline constexpr char UDEV_APPLY_COMMAND[] =
    "sudo udevadm control --reload-rules && "
    "sudo udevadm trigger --subsystem-match=hidraw --subsystem-match=usb";

// Where the udev rule is on this machine (Linux).
struct UdevRulePlaces {
    std::string installed;   // the rule in a folder udev reads; empty when it is in none
    std::string sourceTree;  // the rule in the source tree the program runs from; empty if none
};

// The remedy for those places: an installed rule is named (it gives the device to the user at
// the machine's seat, so it is applied again), else the source tree's rule is installed from
// where it is, else the package that brings it is named. Portable, so that it is tested
// everywhere.
std::string UdevRuleRemedy(const UdevRulePlaces& places);

// Where the rule is for the program at `executablePath` (Linux only).
UdevRulePlaces FindUdevRulePlaces(const std::string& executablePath);

namespace platform {

// On Linux how to let this user open the device (UdevRuleRemedy for this machine's places); on
// Windows, where any user may open the device, that another program holds it for itself.
std::string DeviceAccessRemedy();

}  // namespace platform
}  // namespace tarv
