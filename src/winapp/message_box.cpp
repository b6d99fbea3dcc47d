#include "winapp/message_box.h"

#include "package/package.h"
#include "platform/windows/text.h"

namespace tarv {
namespace {

// Where the box that is being opened on this thread puts its window: the first top-level
// window made while MessageBoxW runs is the box.
thread_local HWND* t_pOpeningBox = nullptr;

LRESULT CALLBACK CatchBoxWindow(int code, WPARAM wParam, LPARAM lParam) {
    if (code == HCBT_CREATEWND && t_pOpeningBox != nullptr && *t_pOpeningBox == nullptr) {
        const auto* create = reinterpret_cast<const CBT_CREATEWNDW*>(lParam);
        if ((create->lpcs->style & WS_CHILD) == 0) {
            *t_pOpeningBox = reinterpret_cast<HWND>(wParam);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

int RunMessageBox(HWND owner, std::string_view text, UINT type, HWND* box) {
    const std::wstring caption = platform::Widen(GetModuleDisplayName());
    const std::wstring body = platform::Widen(text);
    HWND* const outer = t_pOpeningBox;
    HWND ignored = nullptr;
    HWND* const slot = box != nullptr ? box : &ignored;
    *slot = nullptr;
    t_pOpeningBox = slot;
    HHOOK hook = SetWindowsHookExW(WH_CBT, &CatchBoxWindow, nullptr, GetCurrentThreadId());
    const int pressed = MessageBoxW(owner, body.c_str(), caption.c_str(), type);
    if (hook != nullptr) {
        UnhookWindowsHookEx(hook);
    }
    t_pOpeningBox = outer;
    *slot = nullptr;
    return pressed;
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

}  // namespace tarv
