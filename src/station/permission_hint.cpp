/*
 * Builds the lines shown after a no-device message when discovery found the device but could not
 * have it: a permission line listing the denied nodes with the platform's remedy, and an in-use
 * line naming the held node.
 */
#include "station/permission_hint.h"

#include "platform/device_access.h"

namespace tarv {

std::string PermissionHint(const std::vector<std::string>& deniedPaths) {
    if (deniedPaths.empty()) {
        return {};
    }
    std::string nodes;
    for (const std::string& path : deniedPaths) {
        // The separator goes only between items: {"/a", "/b"} gives "/a, /b".
        nodes += (nodes.empty() ? "" : ", ") + path;
    }
    return "The device is at " + nodes + ", but this user may not open it. " +
           platform::DeviceAccessRemedy();
}

std::string InUseHint(const std::string& heldPath) {
    if (heldPath.empty()) {
        return {};
    }
    return "The device is at " + heldPath +
           ", but another updater has it open. Let that one finish or close it, then try again.";
}

std::vector<std::string> NoDeviceHints(const CHidLink& link) {
    std::vector<std::string> hints;
    for (std::string hint : {PermissionHint(link.DeniedPaths()), InUseHint(link.HeldPath())}) {
        if (!hint.empty()) {
            hints.push_back(std::move(hint));
        }
    }
    return hints;
}

}  // namespace tarv
