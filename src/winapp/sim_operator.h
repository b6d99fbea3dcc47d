// The demo's operator at the pages, for tests that run the real program (--sim-start, a hidden
// option of --simulate): presses Next, ticks continuous mode when several devices are simulated,
// and presses Start once the device is plugged in, saying each step on stdout so that a test
// knows where the program is. From the progress page on the program runs by itself.
#pragma once

// windows.h first, for the timer's types.
#include <windows.h>

namespace tarv {

// One per program, made and used on the user-interface thread. It looks at the pages every
// 20 ms from a thread timer, which fires in whichever page's modal loop is running.
class CSimOperator {
  public:
    explicit CSimOperator(bool continuous);
    ~CSimOperator();
    CSimOperator(const CSimOperator&) = delete;
    CSimOperator& operator=(const CSimOperator&) = delete;

    // The device is on the bus: Start may be pressed.
    void DevicePluggedIn() { m_bPlugged = true; }

  private:
    static void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD);
    void Act();
    void Stop();

    UINT_PTR m_timer = 0;
    const bool m_bContinuous;
    bool m_bPlugged = false;
    bool m_bNextPressed = false;
};

}  // namespace tarv
