#include "winapp/message_box.h"

// message_box.h brought in windows.h, which commctrl.h needs.
#include <commctrl.h>

#include "package/package.h"
#include "platform/windows/text.h"
#include "update/messages.h"

namespace tarv {
namespace {

// The box being opened on this thread: where its window goes (the first top-level window made
// while MessageBoxW runs is the box), and whether Esc and the close box answer it No.
struct OpeningBox {
    HWND* slot;
    bool escapeAnswersNo;
};
thread_local OpeningBox* t_pOpeningBox = nullptr;

// A Yes/No box takes Esc and its close box as Cancel, which it has not, and ignores them; here
// they are No.
LRESULT CALLBACK CancelIsNo(HWND box, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                            DWORD_PTR) {
    if (message == WM_COMMAND && LOWORD(wParam) == IDCANCEL) {
        wParam = MAKEWPARAM(IDNO, HIWORD(wParam));
    } else if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(box, &CancelIsNo, id);
    }
    return DefSubclassProc(box, message, wParam, lParam);
}

LRESULT CALLBACK CatchBoxWindow(int code, WPARAM wParam, LPARAM lParam) {
    OpeningBox* const opening = t_pOpeningBox;
    if (opening != nullptr && code == HCBT_CREATEWND && *opening->slot == nullptr) {
        const auto* create = reinterpret_cast<const CBT_CREATEWNDW*>(lParam);
        if ((create->lpcs->style & WS_CHILD) == 0) {
            *opening->slot = reinterpret_cast<HWND>(wParam);
        }
    } else if (opening != nullptr && code == HCBT_ACTIVATE && opening->escapeAnswersNo &&
               reinterpret_cast<HWND>(wParam) == *opening->slot) {
        // Activated once its controls are made and it has greyed its close box.
        const HWND box = *opening->slot;
        opening->escapeAnswersNo = false;  // once
        SetWindowSubclass(box, &CancelIsNo, 1, 0);
        EnableMenuItem(GetSystemMenu(box, FALSE), SC_CLOSE, MF_BYCOMMAND | MF_ENABLED);
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

int OpenBox(HWND owner, std::string_view text, UINT type, HWND* box, bool escapeAnswersNo) {
    const std::wstring caption = platform::Widen(GetModuleDisplayName());
    const std::wstring body = platform::Widen(text);
    OpeningBox* const outer = t_pOpeningBox;
    HWND ignored = nullptr;
    OpeningBox opening{box != nullptr ? box : &ignored, escapeAnswersNo};
    *opening.slot = nullptr;
    t_pOpeningBox = &opening;
    HHOOK hook = SetWindowsHookExW(WH_CBT, &CatchBoxWindow, nullptr, GetCurrentThreadId());
    const int pressed = MessageBoxW(owner, body.c_str(), caption.c_str(), type);
    if (hook != nullptr) {
        UnhookWindowsHookEx(hook);
    }
    t_pOpeningBox = outer;
    *opening.slot = nullptr;
    return pressed;
}

}  // namespace

int RunMessageBox(HWND owner, std::string_view text, UINT type, HWND* box) {
    return OpenBox(owner, text, type, box, false);
}

void CloseBox(HWND box, int button) {
    if (box != nullptr) {
        PostMessageW(box, WM_COMMAND, static_cast<WPARAM>(button), 0);
    }
}

MessageAnswer ShowStandardMessage(HWND owner, std::string_view text, MessageButtons buttons) {
    if (buttons == MessageButtons::YesNo) {
        return RunMessageBox(owner, text, MB_YESNO | MB_ICONWARNING, nullptr) == IDYES
                   ? MessageAnswer::Yes
                   : MessageAnswer::No;
    }
    RunMessageBox(owner, text, MB_OK | MB_ICONWARNING, nullptr);
    return MessageAnswer::Ok;
}

void ShowPageMessage(HWND page, std::string_view text) {
    RunMessageBox(page, text, MB_OK, nullptr);
}

bool AskStopQuestion(HWND owner) {
    return OpenBox(owner, MSG_STOP_QUESTION, MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2, nullptr,
                   true) == IDYES;
}

}  // namespace tarv
