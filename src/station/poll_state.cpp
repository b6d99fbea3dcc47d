/*
 * Turns one poll's finding into the next action by counting consecutive polls with and without a
 * device; each count resets the other.
 */
#include "station/poll_state.h"

namespace tarv {

PollAction CDevicePollState::OnPoll(bool deviceFound, bool lastRunSucceeded) {
    if (!deviceFound) {
        g_nPresentPolls = 0;
        if (++g_nAbsentPolls >= POLL_ABSENT_TO_FORGET) {
            g_bOldDeviceAttached = 0;
        }
        return PollAction::KeepWaiting;
    }
    g_nAbsentPolls = 0;
    if (g_bOldDeviceAttached != 0 && lastRunSucceeded) {
        return PollAction::CloseDevice;
    }
    if (++g_nPresentPolls < POLL_PRESENT_TO_START) {
        return PollAction::KeepWaiting;
    }
    // The device now being run becomes the old one.
    g_bOldDeviceAttached = 1;
    return PollAction::StartRun;
}

}  // namespace tarv
