#include "winapp/sim_operator.h"

#include <cstring>

#include "winapp/page_templates.h"
#include "winapp/pages.h"
#include "winapp/window_trace.h"

namespace tarv {
namespace {

// A thread timer's procedure has no context of its own: the program's one operator.
CSimOperator* g_pOperator = nullptr;

// A page of this thread that is up and not behind a box of its own.
HWND VisiblePage(const char* kind) {
    struct Search {
        const char* kind;
        HWND found;
    } search{kind, nullptr};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM context) -> BOOL {
            auto* s = reinterpret_cast<Search*>(context);
            const char* windowKind = WindowKind(window);
            if (windowKind != nullptr && std::strcmp(windowKind, s->kind) == 0 &&
                IsWindowVisible(window) && IsWindowEnabled(window)) {
                s->found = window;
                return FALSE;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// As a click does: the button's notification to its page, handled in the page's own loop.
void Press(HWND page, int id) {
    PostMessageW(page, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(page, id)));
}

class CWindowsDesk final : public OperatorDesk {
  public:
    bool WelcomeUp() override { return (m_welcome = VisiblePage(WELCOME_PAGE)) != nullptr; }
    bool StartUp() override { return (m_start = VisiblePage(START_PAGE)) != nullptr; }
    bool ContinuousTicked() override {
        return IsDlgButtonChecked(m_start, IDC_CONTINUOUS) == BST_CHECKED;
    }
    void PressNext() override { Press(m_welcome, IDOK); }
    void TickContinuous() override {
        CheckDlgButton(m_start, IDC_CONTINUOUS, BST_CHECKED);
        Press(m_start, IDC_CONTINUOUS);
    }
    void PressStart() override { Press(m_start, IDOK); }

  private:
    HWND m_welcome = nullptr;
    HWND m_start = nullptr;
};

}  // namespace

CSimOperator::CSimOperator(bool continuous) : m_script(continuous) {
    g_pOperator = this;
    m_timer = SetTimer(nullptr, 0, COperatorScript::PERIOD_MS, &CSimOperator::OnTimer);
}

CSimOperator::~CSimOperator() {
    Stop();
    g_pOperator = nullptr;
}

void CSimOperator::Stop() {
    if (m_timer != 0) {
        KillTimer(nullptr, m_timer);
        m_timer = 0;
    }
}

void CALLBACK CSimOperator::OnTimer(HWND, UINT, UINT_PTR, DWORD) {
    if (g_pOperator == nullptr) {
        return;
    }
    CWindowsDesk desk;
    if (!g_pOperator->m_script.Act(desk)) {
        g_pOperator->Stop();
    }
}

}  // namespace tarv
