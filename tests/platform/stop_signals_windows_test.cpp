// The console's stop requests on Windows: Ctrl-C reaches the program as the number a script
// reads on Linux, and the main thread's wake-up is notified and stays so. (Wine sends no
// Ctrl-Break to a process group, so that one is left to a real Windows.)
#include <windows.h>
// (windows.h first: the headers below expect its types.)
#include <gtest/gtest.h>

#include "platform/stop_signals.h"

namespace tarv::platform {
namespace {

bool Notified(const Wakeup& wakeup, DWORD waitMs) {
    return WaitForSingleObject(reinterpret_cast<HANDLE>(wakeup.Native()), waitMs) == WAIT_OBJECT_0;
}

TEST(StopSignals, CtrlCIsAnInterruptThatWakesTheMainThread) {
    // A console of our own, so that the events go to this process and no other.
    FreeConsole();
    ASSERT_TRUE(AllocConsole());
    InstallStopSignals();
    InstallStopSignals();  // again is harmless
    EXPECT_EQ(StopSignalNumber(), 0);
    EXPECT_FALSE(Notified(StopWakeup(), 0));

    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    ASSERT_TRUE(Notified(StopWakeup(), 5000)) << "the request never reached the main thread";
    EXPECT_EQ(StopSignalNumber(), STOP_INTERRUPT);

    // A second Ctrl-C (an impatient operator) changes nothing: the stop is under way.
    ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
    Sleep(200);  // the system's thread for the event has had its turn
    EXPECT_EQ(StopSignalNumber(), STOP_INTERRUPT);
    EXPECT_TRUE(Notified(StopWakeup(), 0)) << "stays notified";
}

}  // namespace
}  // namespace tarv::platform
