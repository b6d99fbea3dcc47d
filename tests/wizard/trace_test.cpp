// The window trace's lines, which the tests of the real program read: one line each, whatever
// line ends the text had, and nothing unless the trace is on.
#include "wizard/trace.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarv {
namespace {

// Each carriage return, line feed or CR LF pair becomes one " / ", so two ends in a row leave an
// empty piece ("one\n\ntwo" gives "one /  / two") and a trailing end leaves "ends / ".
TEST(Trace, LineEndsBecomeSlashes) {
    const struct {
        const char* text;
        const char* line;
    } cases[] = {
        {"Updata success !", "status: Updata success !"},
        {"", "status: "},
        {"one\r\ntwo", "status: one / two"},
        {"one\ntwo", "status: one / two"},
        {"one\rtwo", "status: one / two"},
        {"one\n\ntwo", "status: one /  / two"},
        {"one\n\r\ntwo", "status: one /  / two"},
        {"one\r\rtwo", "status: one /  / two"},
        {"ends\n", "status: ends / "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TraceText("status", c.text), c.line);
    }
}

TEST(Trace, SaysWindowsAndBoxesOnlyWhenOn) {
    std::vector<std::string> lines;
    // Giving TraceTo a sink turns tracing on, and every traced line reaches the vector.
    TraceTo([&](std::string_view line) { lines.emplace_back(line); });
    EXPECT_TRUE(Tracing());
    TraceWindow("tarv::CStartDlg", "Updata tools V1.2");
    // The box's line end is turned into " / " just as TraceText does.
    TraceMessageBox("tarv-updater", "No device, please connect usb cable to device !\nsecond");
    TraceLine("sound", "success");
    // An empty function turns tracing off, so the line that follows reaches no sink.
    TraceTo({});
    EXPECT_FALSE(Tracing());
    TraceLine("status", "not said");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "window: tarv::CStartDlg Updata tools V1.2",
                         "window: MessageBox tarv-updater: No device, please connect usb cable "
                         "to device ! / second",
                         "sound: success",
                     }));
}

void SetTraceVariable(const std::optional<std::string>& value) {
#ifdef _WIN32
    // An empty value given to _putenv_s removes the variable, so nullopt leaves it unset here too.
    _putenv_s("TARV_TRACE_WINDOWS", value ? value->c_str() : "");
#else
    if (value) {
        setenv("TARV_TRACE_WINDOWS", value->c_str(), 1);
    } else {
        unsetenv("TARV_TRACE_WINDOWS");
    }
#endif
}

// Only the exact value "1" counts, so "10" and "yes" do not.
TEST(Trace, OnlyTheValueOneAsksForIt) {
    const struct {
        std::optional<std::string> value;
        bool asked;
    } cases[] = {
        {"1", true}, {std::nullopt, false}, {"0", false}, {"yes", false}, {"10", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        SetTraceVariable(c.value);
        EXPECT_EQ(TraceAskedByEnvironment(), c.asked);
    }
    // The variable is unset again so later tests start without it.
    SetTraceVariable(std::nullopt);
}

}  // namespace
}  // namespace tarv
