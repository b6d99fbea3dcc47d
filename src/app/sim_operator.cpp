/*
 * Runs the demo's operator script against the live Qt pages. A timer calls Act every
 * COperatorScript::PERIOD_MS. Act builds a fresh CQtDesk from the windows visible at that moment
 * and hands it to the script. The timer stops for good once the script's Act returns false, and
 * nothing carries over between ticks except the script's own state.
 */
#include "app/sim_operator.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>

#include "app/dialog_builder.h"
#include "app/pages.h"

namespace tarv {
namespace {

// The pages as the operator finds them: the first shown of each kind.
class CQtDesk final : public OperatorDesk {
  public:
    CQtDesk() {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (!window->isVisible()) {
                continue;
            }
            // Only the first visible page of each kind is kept, so a second CWelcomeDlg or
            // CStartDlg is ignored.
            if (auto* welcome = qobject_cast<CWelcomeDlg*>(window); welcome && !m_welcome) {
                m_welcome = welcome;
            } else if (auto* start = qobject_cast<CStartDlg*>(window); start && !m_start) {
                m_start = start;
            }
        }
    }

    bool WelcomeUp() override { return m_welcome != nullptr; }
    bool StartUp() override { return m_start != nullptr; }
    bool ContinuousTicked() override { return m_start->m_btnContinuous->isChecked(); }
    void PressNext() override { FindControl<QPushButton>(*m_welcome, IDOK)->click(); }
    void TickContinuous() override { m_start->m_btnContinuous->click(); }
    void PressStart() override { FindControl<QPushButton>(*m_start, IDOK)->click(); }

  private:
    CWelcomeDlg* m_welcome = nullptr;
    CStartDlg* m_start = nullptr;
};

}  // namespace

CSimOperator::CSimOperator(bool continuous) : m_script(continuous) {
    connect(&m_timer, &QTimer::timeout, this, &CSimOperator::Act);
    m_timer.start(COperatorScript::PERIOD_MS);
}

void CSimOperator::Act() {
    CQtDesk desk;
    if (!m_script.Act(desk)) {
        m_timer.stop();
    }
}

}  // namespace tarv
