/*
 * Chooses the remedy sentence from where the udev rule lies: the installed rule first, then the
 * source tree's copy, and otherwise the package that brings it.
 */
#include "platform/device_access.h"

namespace tarv {

std::string UdevRuleRemedy(const UdevRulePlaces& places) {
    if (!places.installed.empty()) {
        return "The udev rule " + places.installed +
               " gives it to the user logged in at this machine's seat: log in there, or apply "
               "the rule to the device plugged in: " +
               UDEV_APPLY_COMMAND;
    }
    if (!places.sourceTree.empty()) {
        // With no installed rule, the command copies the source tree's rule into udev's folder and
        // then applies the rules again.
        return "To allow it, install the udev rule: sudo install -m 0644 " + places.sourceTree +
               " /etc/udev/rules.d/ && " + UDEV_APPLY_COMMAND;
    }
    return std::string(
               "To allow it, install the package tarv-updater, which brings the udev "
               "rule ") +
           UDEV_RULE_NAME + ", or run the updater as root.";
}

}  // namespace tarv
