#include "station/poll_state.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace tarv {
namespace {

struct PollStep {
    bool found;
    bool lastRunSucceeded;
    PollAction action;
    std::int32_t old, absent, present;  // the state after the poll
};

void RunSteps(CDevicePollState& state, const std::vector<PollStep>& steps, const char* scenario) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const PollStep& s = steps[i];
        EXPECT_EQ(state.OnPoll(s.found, s.lastRunSucceeded), s.action) << scenario << " poll " << i;
        EXPECT_EQ(state.g_bOldDeviceAttached, s.old) << scenario << " poll " << i;
        EXPECT_EQ(state.g_nAbsentPolls, s.absent) << scenario << " poll " << i;
        EXPECT_EQ(state.g_nPresentPolls, s.present) << scenario << " poll " << i;
    }
}

constexpr auto CLOSE = PollAction::CloseDevice;
constexpr auto WAIT = PollAction::KeepWaiting;
constexpr auto START = PollAction::StartRun;

TEST(DevicePoll, IgnoresTheUpdatedDeviceUntilItHasBeenAwayForTwoPolls) {
    CDevicePollState state;
    RunSteps(state,
             {
                 {true, true, CLOSE, 1, 0, 0},  // the device just updated, still attached
                 {true, true, CLOSE, 1, 0, 0},
                 {false, true, WAIT, 1, 1, 0},  // unplugged
                 {false, true, WAIT, 0, 2, 0},  // away for two polls: forgotten
                 {true, true, WAIT, 0, 0, 1},   // a new device
                 {true, true, WAIT, 0, 0, 2},
                 {true, true, START, 1, 0, 3},  // third poll in a row: the next run
             },
             "swap");
}

TEST(DevicePoll, ASwapFasterThanTwoPollsIsTakenForTheOldDevice) {
    CDevicePollState state;
    RunSteps(state,
             {
                 {false, true, WAIT, 1, 1, 0},
                 {true, true, CLOSE, 1, 0, 0},  // back after one poll: still the old one
                 {true, true, CLOSE, 1, 0, 0},
             },
             "fast swap");
}

TEST(DevicePoll, AfterAFailureTheAttachedDeviceIsRetried) {
    CDevicePollState state;
    RunSteps(state,
             {
                 {true, false, WAIT, 1, 0, 1},
                 {true, false, WAIT, 1, 0, 2},
                 {true, false, START, 1, 0, 3},
             },
             "first retry");
    // A retry started by the poll leaves the count at 3: the next failure retries at once.
    RunSteps(state, {{true, false, START, 1, 0, 4}}, "second retry");
    // A poll without a device in between starts the count afresh.
    RunSteps(state,
             {
                 {false, false, WAIT, 1, 1, 0},
                 {true, false, WAIT, 1, 0, 1},
             },
             "after a gap");
}

}  // namespace
}  // namespace tarv
