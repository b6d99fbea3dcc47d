// tarv-start-bare PROGRAM [ARGUMENTS...]: starts PROGRAM as the desktop's shell starts a program
// of the GUI subsystem, with no standard input or error and no console to attach to, and ends
// with its exit status. Its standard output is this program's, for a test to read its trace.
// Under Wine a program started from a Unix shell always has all three streams.
#include <windows.h>
// (windows.h first: the headers below expect its types.)
#include <cstdio>
#include <string>
#include <vector>

#include "platform/program.h"
#include "platform/windows/text.h"

namespace {

// One argument as the C runtime's parser reads it back: quoted, with its backslashes before a
// quote doubled.
std::wstring Quoted(const std::wstring& argument) {
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> arguments = tarv::platform::CommandLineArguments(argc, argv);
    if (arguments.size() < 2) {
        std::fputs("usage: tarv-start-bare PROGRAM [ARGUMENTS...]\n", stderr);
        return 2;
    }
    std::wstring commandLine;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        commandLine += (i > 1 ? L" " : L"") + Quoted(tarv::platform::Widen(arguments[i]));
    }
    // The desktop's shell has no console for the program to attach to; nor then has this.
    FreeConsole();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = nullptr;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS,
                        nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "tarv-start-bare: cannot start it (error %lu)\n", GetLastError());
        return 2;
    }
    CloseHandle(process.hThread);
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}
