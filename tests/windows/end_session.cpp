// tarv-end-session TITLE: ends the session for the window called TITLE as Windows does when the
// session ends by force: WM_ENDSESSION, asking nothing first (Wine's wineboot only ends a session
// every window agrees to). Returns once the window has answered or gone.
#include <windows.h>
// (windows.h first: the headers below expect its types.)
#include <cstdio>
#include <string>
#include <vector>

#include "platform/program.h"
#include "platform/windows/text.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = tarv::platform::CommandLineArguments(argc, argv);
    const HWND window = arguments.size() == 2
                            ? FindWindowW(nullptr, tarv::platform::Widen(arguments[1]).c_str())
                            : nullptr;
    if (window == nullptr) {
        std::fputs("tarv-end-session: no such window\n", stderr);
        return 1;
    }
    DWORD_PTR result = 0;
    // The program may end before it answers: that is no failure.
    if (SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, 0, SMTO_NORMAL, 30000, &result) == 0 &&
        IsWindow(window)) {
        std::fputs("tarv-end-session: no answer in 30 s\n", stderr);
        return 1;
    }
    return 0;
}
