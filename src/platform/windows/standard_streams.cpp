#include <windows.h>
// (windows.h first: the headers below expect its types.)
#include <cstdio>
#include <fcntl.h>
#include <io.h>

#include "platform/program.h"

namespace tarv::platform {

MissingStandardStreams OpenMissingStandardDescriptors() {
    // The C runtime keeps descriptors 0 to 2 for the standard streams, whether or not the
    // process was given them, so no file the program opens takes their place.
    //
    // Text mode would write each line end as two bytes: output goes out as it is, so a pipe or
    // file gets the bytes the program wrote on any system, and a console still starts each line
    // at its left edge. A console takes the UTF-8 the program writes as UTF-8.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    SetConsoleOutputCP(CP_UTF8);
    // The console's virtual terminal, for the escape sequences of a line redrawn in place (Windows
    // 10 and later; an older console refuses, and gets plain lines).
    for (const DWORD stream : {STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) {
        const HANDLE handle = GetStdHandle(stream);
        DWORD mode = 0;
        if (GetConsoleMode(handle, &mode) != 0) {
            SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING);
        }
    }
    // A stream the process was not given fails its writes, which the output notes as lost.
    return {};
}

}  // namespace tarv::platform
