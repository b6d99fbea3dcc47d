/*
 * Tests of the progress arithmetic: the percentage, the starting time estimate, the time
 * subtraction, the status wordings and the measured-pace estimate. Each one is checked against
 * table rows whose values are worked out by hand.
 */
#include "update/progress.h"

#include <functional>
#include <optional>

#include <gtest/gtest.h>

namespace tarv {
namespace {

TEST(ProgressPercent, FollowsTheFormulaAndStaysAtTheBaseWithNothingToCount) {
    const struct {
        UpdateProgress progress;
        std::int32_t percent;
    } cases[] = {
        {{10, 1792, 1537}, 87},  // 10 + 138330 / 1792
        {{10, 1792, 0}, 10},    {{20, 100, 100}, 100},
        {{30, 3, 1}, 53},       {{10, 0, 0}, 10},  // a payload under 1 KiB: no units
        {{30, 0, 5}, 30},
    };
    // The rows follow base + done × (100 − base) / total, rounded down: 30 + 1 × 70 / 3 = 53. With
    // a total of 0 the base stays, even with 5 done.
    for (const auto& c : cases) {
        EXPECT_EQ(ProgressPercent(c.progress), c.percent)
            << int(c.progress.basePercent) << " " << c.progress.totalUnits << " "
            << c.progress.unitsDone;
    }
}

TEST(TimeEstimate, StartsFromThePayloadSize) {
    // The payload less its 128-byte header is counted in whole KiB at 32 ms each, plus 34 ms per 4
    // KiB block and 4000. 1023 bytes make no whole KiB, so only the 4000 remains.
    EXPECT_EQ(InitialTimeLeftMs(128 + 1048576), 45472u);  // 32768 + 8704 + 4000
    EXPECT_EQ(InitialTimeLeftMs(128 + 1023), 4000u);
    EXPECT_EQ(InitialTimeLeftMs(128 + 4096), 4000u + 4 * 32 + 34);
    // TakeOff stops at 0 instead of wrapping around.
    EXPECT_EQ(TakeOff(511, 512), 0u);
    EXPECT_EQ(TakeOff(1000, 512), 488u);
}

TEST(TimeEstimate, HasFourWordings) {
    const struct {
        std::int32_t percent;
        std::uint32_t ms;
        const char* text;
    } cases[] = {
        {45, 65000, "Update:45% complete,abount 1 minute 5 second need..."},
        {45, 60000, "Update:45% complete,abount 1 minute need..."},
        {45, 59999, "Update:45% complete,abount 59 seconds need ..."},
        {45, 999, "Update:45% complete,abount 0 seconds need ..."},
        {100, 0, "Update:100% complete,abount 0 seconds need ..."},
        {7, 3600000, "Update:7% complete,abount 60 minute need..."},
    };
    // From 60000 ms the text is in minutes, with the seconds added only when they are not zero.
    // Below that it shows whole seconds rounded down, with a space before the dots.
    for (const auto& c : cases) {
        EXPECT_EQ(ProgressStatusText(c.percent, c.ms), c.text);
    }
}

// Each case: a plan of 1000 reports and 12 blocks, then what the run timed.
TEST(PaceEstimate, AppliesTheMeasuredPaceToTheWorkLeft) {
    // Once 256 reports are timed, the time left is reports left × ms per report + blocks left × ms
    // per block. For example, 1000 ms for 500 reports gives 2 ms each, and 400 ms for 10 blocks
    // gives 40 each.
    const struct {
        const char* name;
        std::function<void(CPaceEstimate&)> timed;
        std::optional<std::uint32_t> left;
    } cases[] = {
        {"nothing timed", [](CPaceEstimate&) {}, std::nullopt},
        {"255 reports are too few", [](CPaceEstimate& e) { e.Writing(255, 255); }, std::nullopt},
        {"256 reports, no erase timed: the model's 34 ms a block",
         [](CPaceEstimate& e) { e.Writing(256, 256); }, 744 * 1 + 12 * 34},
        {"erase and write timed",
         [](CPaceEstimate& e) {
             e.Erased(10, 400);
             e.Writing(500, 1000);
         },
         500 * 2 + 2 * 40},
        {"ended calls and the one under way together",
         [](CPaceEstimate& e) {
             e.Erased(4, 100);
             e.Written(300, 600);
             e.Writing(100, 100);
         },
         600 * 700 / 400 + 8 * 25},
        {"a call that ended takes the place of its progress",
         [](CPaceEstimate& e) {
             // The ended call replaces the progress under way: 400 reports in 400 ms with 600
             // left, and no erase timed, so the model's 34 ms per block applies.
             e.Writing(200, 100);
             e.Written(400, 400);
         },
         600 + 12 * 34},
        {"all done",
         [](CPaceEstimate& e) {
             e.Erased(12, 480);
             e.Written(1000, 5000);
         },
         0},
        {"more than planned stops at 0",
         [](CPaceEstimate& e) {
             e.Erased(20, 480);
             e.Written(1500, 5000);
         },
         0},
        {"a fast device: no time at all", [](CPaceEstimate& e) { e.Written(400, 0); }, 12 * 34},
    };
    for (const auto& c : cases) {
        CPaceEstimate estimate;
        // Plan must throw this earlier timing away, or every row would be off.
        estimate.Erased(99, 99999);  // the plan starts afresh
        estimate.Plan(1000, 12);
        c.timed(estimate);
        EXPECT_EQ(estimate.TimeLeftMs(), c.left) << c.name;
    }
}

}  // namespace
}  // namespace tarv
