#include "winapp/window_trace.h"

#include <string>

#include "package/package.h"
#include "platform/windows/text.h"

namespace tarv {
namespace {

constexpr wchar_t KIND_PROPERTY[] = L"TarvWindowKind";
// The text control of a system message box.
constexpr int MESSAGE_BOX_TEXT_ID = 0xFFFF;

std::string WindowText(HWND window) {
    const int length = GetWindowTextLengthW(window);
    std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), length + 1)));
    return platform::Narrow(text);
}

std::string ClassName(HWND window) {
    wchar_t name[256] = {};
    GetClassNameW(window, name, 256);
    return platform::Narrow(name);
}

// Every message sent to a window of this thread passes here first; a top-level window about to
// become visible is said.
LRESULT CALLBACK SayShownWindows(int code, WPARAM wParam, LPARAM lParam) {
    const auto* message = reinterpret_cast<const CWPSTRUCT*>(lParam);
    if (code == HC_ACTION && message->message == WM_SHOWWINDOW && message->wParam != FALSE &&
        (GetWindowLongPtrW(message->hwnd, GWL_STYLE) & WS_CHILD) == 0) {
        const HWND window = message->hwnd;
        const std::string title = WindowText(window);
        if (const char* kind = WindowKind(window)) {
            TraceWindow(kind, title);
        } else if (HWND text = GetDlgItem(window, MESSAGE_BOX_TEXT_ID);
                   text != nullptr && title == GetModuleDisplayName()) {
            // The program's boxes carry its name; the file dialog has a 0xFFFF control too.
            TraceMessageBox(title, WindowText(text));
        } else {
            TraceWindow(ClassName(window), title);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}

}  // namespace

void TraceWindowsWhenAsked() {
    // For the program's life: the hook ends with the thread.
    if (TraceAskedByEnvironment() && SetWindowsHookExW(WH_CALLWNDPROC, &SayShownWindows, nullptr,
                                                       GetCurrentThreadId()) != nullptr) {
        StartTrace();
    }
}

void SetWindowKind(HWND window, const char* kind) {
    SetPropW(window, KIND_PROPERTY, const_cast<char*>(kind));
}

const char* WindowKind(HWND window) {
    return static_cast<const char*>(GetPropW(window, KIND_PROPERTY));
}

void ForgetWindowKind(HWND window) {
    RemovePropW(window, KIND_PROPERTY);
}

}  // namespace tarv
