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

void UseParentConsoleForMissingStreams() {
    const bool noOutput = Missing(STD_OUTPUT_HANDLE);
    const bool noError = Missing(STD_ERROR_HANDLE);
    if ((!noOutput && !noError) || !AttachConsole(ATTACH_PARENT_PROCESS)) {
        return;
    }
    SetConsoleOutputCP(CP_UTF8);
    if (noOutput) {
        std::freopen("CONOUT$", "w", stdout);
    }
    if (noError) {
        std::freopen("CONOUT$", "w", stderr);
    }
}

}  // namespace tarv
