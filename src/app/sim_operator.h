// The demo's operator at the pages, for tests that run the real program (--sim-start, a hidden
// option of --simulate). The script, what it presses and says, is src/wizard/operator_script.h;
// this looks at the Qt pages for it on a timer and clicks their buttons.
#pragma once

#include <QObject>
#include <QTimer>

#include "wizard/operator_script.h"

namespace tarv {

class CSimOperator final : public QObject {
    Q_OBJECT
  public:
    explicit CSimOperator(bool continuous);

    // The device is on the bus: Start may be pressed.
    void DevicePluggedIn() { m_script.DevicePluggedIn(); }

  private:
    void Act();

    QTimer m_timer;
    COperatorScript m_script;
};

}  // namespace tarv
