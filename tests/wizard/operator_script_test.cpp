// The demo's scripted operator: which page it finds up decides what it presses and says, and it
// presses Start only once the device is plugged in.
#include "wizard/operator_script.h"

#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tarv {
namespace {

// The pages as the script sees them: each look is what is up then; the presses are recorded.
class FakeDesk final : public OperatorDesk {
  public:
    bool WelcomeUp() override { return welcome; }
    bool StartUp() override { return start; }
    bool ContinuousTicked() override { return ticked; }
    void PressNext() override { presses.emplace_back("Next"); }
    void TickContinuous() override {
        ticked = true;
        presses.emplace_back("tick");
    }
    void PressStart() override { presses.emplace_back("Start"); }

    bool welcome = false;
    bool start = false;
    bool ticked = false;
    std::vector<std::string> presses;
};

struct Look {
    bool welcome;
    bool start;
    bool plugged;  // the device is plugged in before this look
};

TEST(OperatorScript, PressesWhatThePageUpAsksForAndSaysIt) {
    const struct {
        const char* name;
        bool continuous;
        std::vector<Look> looks;
        std::vector<std::string> presses;
        std::string said;
        bool goesOn;  // the last look's answer: the script still looks
    } cases[] = {
        {"Next once, however long the welcome page stays up",
         false,
         {{true, false, false}, {true, false, false}, {false, false, false}},
         {"Next"},
         "operator: Next\n",
         true},
        {"no Start before the device is there",
         false,
         {{true, false, false}, {false, true, false}, {false, true, false}},
         {"Next"},
         "operator: Next\n",
         true},
        {"Start once it is plugged in, then the script ends",
         false,
         {{true, false, false}, {false, true, false}, {false, true, true}, {false, true, true}},
         {"Next", "Start"},
         "operator: Next\noperator: Start\n",
         false},
        {"continuous mode ticked once, Start in the same look",
         true,
         {{true, false, true}, {false, true, true}},
         {"Next", "tick", "Start"},
         "operator: Next\noperator: continuous mode\noperator: Start\n",
         false},
        {"continuous mode ticked while the device is awaited",
         true,
         {{false, true, false}, {false, true, false}, {false, true, true}},
         {"tick", "Start"},
         "operator: continuous mode\noperator: Start\n",
         false},
        {"nothing up: nothing pressed",
         true,
         {{false, false, true}, {false, false, true}},
         {},
         "",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::ostringstream said;
        COperatorScript script(c.continuous, said);
        FakeDesk desk;
        bool goesOn = true;
        for (const Look& look : c.looks) {
            desk.welcome = look.welcome;
            desk.start = look.start;
            if (look.plugged) {
                script.DevicePluggedIn();
            }
            goesOn = script.Act(desk);
        }
        EXPECT_EQ(desk.presses, c.presses);
        EXPECT_EQ(said.str(), c.said);
        EXPECT_EQ(goesOn, c.goesOn);
    }
}

}  // namespace
}  // namespace tarv
