// The demo's operator at the pages, for tests that run the real program (--sim-start, a hidden
// option of --simulate): presses Next, ticks continuous mode when several devices are simulated,
// and presses Start once the device is plugged in, saying each step on stdout ("operator: Next")
// so that a test knows where the program is. From the progress page on the program runs by
// itself. The script is here once; each toolkit says which page is up and presses its controls.
#pragma once

#include <iostream>

namespace tarv {

// What the operator sees and touches, as a toolkit has it. Called on the user-interface thread.
class OperatorDesk {
  public:
    virtual ~OperatorDesk() = default;

    // The page is up and can take a click (not behind a box of its own).
    virtual bool WelcomeUp() = 0;
    virtual bool StartUp() = 0;
    // The start page's continuous-mode check box is ticked.
    virtual bool ContinuousTicked() = 0;
    // As a click does.
    virtual void PressNext() = 0;
    virtual void TickContinuous() = 0;
    virtual void PressStart() = 0;

  protected:
    OperatorDesk() = default;
    OperatorDesk(const OperatorDesk&) = default;
    OperatorDesk& operator=(const OperatorDesk&) = default;
};

class COperatorScript {
  public:
    // How often a toolkit looks at the pages for the operator.
    static constexpr int PERIOD_MS = 20;

    // `continuous`: several devices are simulated, so continuous mode is ticked. The steps are
    // said on `out`, which must outlive the script.
    explicit COperatorScript(bool continuous, std::ostream& out = std::cout)
        : m_out(out), m_bContinuous(continuous) {}

    // The device is on the bus: Start may be pressed.
    void DevicePluggedIn() { m_bPlugged = true; }

    // One look at the pages, every PERIOD_MS. False once Start is pressed: the script has ended
    // and the toolkit stops looking.
    bool Act(OperatorDesk& desk);

  private:
    void Say(const char* step);

    std::ostream& m_out;
    const bool m_bContinuous;
    bool m_bPlugged = false;
    bool m_bNextPressed = false;
    bool m_bDone = false;
};

}  // namespace tarv
