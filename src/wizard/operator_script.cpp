#include "wizard/operator_script.h"

namespace tarv {

bool COperatorScript::Act(OperatorDesk& desk) {
    if (m_bDone) {
        return false;
    }
    if (!m_bNextPressed && desk.WelcomeUp()) {
        m_bNextPressed = true;
        Say("Next");
        desk.PressNext();
        return true;
    }
    if (desk.StartUp()) {
        if (m_bContinuous && !desk.ContinuousTicked()) {
            Say("continuous mode");
            desk.TickContinuous();
        }
        // Not before the device is there: the box that says there is none would wait.
        if (m_bPlugged) {
            m_bDone = true;
            Say("Start");
            desk.PressStart();
            return false;
        }
    }
    return true;
}

void COperatorScript::Say(const char* step) {
    // Flushed at once: a test waits for the line while the program runs.
    m_out << "operator: " << step << std::endl;
}

}  // namespace tarv
