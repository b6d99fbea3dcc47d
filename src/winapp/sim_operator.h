// The demo's operator at the pages, for tests that run the real program (--sim-start, a hidden
// option of --simulate). The script, what it presses and says, is src/wizard/operator_script.h;
// this looks at the thread's pages for it and posts their buttons' clicks.
#pragma once

// windows.h first, for the timer's types.
#include <windows.h>
//
#include "wizard/operator_script.h"

namespace tarv {

// One per program, made and used on the user-interface thread. It looks at the pages every
// COperatorScript::PERIOD_MS from a thread timer, which fires in whichever page's modal loop is
// running.
class CSimOperator {
  public:
    explicit CSimOperator(bool continuous);
    ~CSimOperator();
    CSimOperator(const CSimOperator&) = delete;
    CSimOperator& operator=(const CSimOperator&) = delete;

    // The device is on the bus: Start may be pressed.
    void DevicePluggedIn() { m_script.DevicePluggedIn(); }

  private:
    static void CALLBACK OnTimer(HWND, UINT, UINT_PTR, DWORD);
    void Stop();

    UINT_PTR m_timer = 0;
    COperatorScript m_script;
};

}  // namespace tarv
