// What the real device's rig takes from the system it runs on: the HID transport and the sleep
// hold. One definition per system, in rig/<system>/.
#pragma once

#include <memory>

#include "link/transport.h"
#include "platform/sleep_inhibitor.h"

namespace tarv {

std::unique_ptr<HidTransport> MakeSystemTransport();
// Where the system has nothing to hold the machine awake with, a hold that holds nothing.
std::unique_ptr<SleepInhibitor> MakeSystemInhibitor();

}  // namespace tarv
