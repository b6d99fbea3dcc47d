/*
 * Lends the parent process's console, in UTF-8, to whichever of standard output and error has no
 * handle. Streams the starter already gave, such as a redirection, stay as they are.
 */
#include "winapp/console.h"

#include <windows.h>
//
#include <cstdio>

namespace tarv {
namespace {

bool Missing(DWORD stream) {
    const HANDLE handle = GetStdHandle(stream);
    return handle == nullptr || handle == INVALID_HANDLE_VALUE;
}

}  // namespace

bool UseParentConsoleForMissingStreams() {
    const bool noOutput = Missing(STD_OUTPUT_HANDLE);
    const bool noError = Missing(STD_ERROR_HANDLE);
    if (!noOutput && !noError) {
        return true;
    }
    // With no parent console to attach to, the missing streams reach nobody, so the caller must
    // use a box.
    if (!AttachConsole(ATTACH_PARENT_PROCESS)) {
        return false;
    }
    SetConsoleOutputCP(CP_UTF8);
    bool reached = true;
    if (noOutput) {
        // Folding in the earlier `reached` keeps one failed reopen false, whichever stream it was.
        reached = std::freopen("CONOUT$", "w", stdout) != nullptr && reached;
    }
    if (noError) {
        reached = std::freopen("CONOUT$", "w", stderr) != nullptr && reached;
    }
    return reached;
}

}  // namespace tarv
