// The sleep hold on Windows: the thread execution state "system required", which keeps the
// machine from idling into sleep while a run writes the device.
#pragma once

#include <memory>

#include "platform/sleep_inhibitor.h"

namespace tarv::platform {

std::unique_ptr<SleepInhibitor> MakeExecutionStateInhibitor();

}  // namespace tarv::platform
