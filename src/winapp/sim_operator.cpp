#include "winapp/sim_operator.h"

#include <cstring>
#include <iostream>

#include "winapp/page_templates.h"
#include "winapp/pages.h"
#include "winapp/window_trace.h"

namespace tarv {
namespace {

constexpr UINT OPERATOR_PERIOD_MS = 20;

// A thread timer's procedure has no context of its own: the program's one operator.
CSimOperator* g_pOperator = nullptr;

void Say(const char* step) {
    std::cout << "operator: " << step << std::endl;
}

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

}  // namespace

CSimOperator::CSimOperator(bool continuous) : m_bContinuous(continuous) {
    g_pOperator = this;
    m_timer = SetTimer(nullptr, 0, OPERATOR_PERIOD_MS, &CSimOperator::OnTimer);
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
    if (g_pOperator != nullptr) {
        g_pOperator->Act();
    }
}

void CSimOperator::Act() {
    if (HWND welcome = VisiblePage(WELCOME_PAGE); welcome != nullptr && !m_bNextPressed) {
        m_bNextPressed = true;
        Say("Next");
        Press(welcome, IDOK);
        return;
    }
    if (HWND start = VisiblePage(START_PAGE)) {
        if (m_bContinuous && IsDlgButtonChecked(start, IDC_CONTINUOUS) != BST_CHECKED) {
            Say("continuous mode");
            CheckDlgButton(start, IDC_CONTINUOUS, BST_CHECKED);
            Press(start, IDC_CONTINUOUS);
        }
        // Not before the device is there: the box that says there is none would wait.
        if (m_bPlugged) {
            Stop();
            Say("Start");
            Press(start, IDOK);
        }
    }
}

}  // namespace tarv
