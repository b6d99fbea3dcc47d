/*
 * Windows version of the same child: CreatePipe makes the two pipes and CreateProcessW starts the
 * helper with their ends as its standard input and output. Said reads the output one byte at a
 * time up to a newline, dropping carriage returns. Release closes the input pipe and Kill calls
 * TerminateProcess; both then reap the child, which waits at most ten seconds and then closes the
 * process handle whether or not it ended.
 */
#include <windows.h>
// (windows.h first: the headers below expect its types.)
#include <string>

#include "marker_holder.h"
#include "platform/windows/text.h"

namespace tarv {

struct MarkerHolder::Child {
    HANDLE process = nullptr;
    HANDLE in = nullptr;   // our end of the child's standard input
    HANDLE out = nullptr;  // our end of its standard output

    void Reap() {
        if (process != nullptr) {
            WaitForSingleObject(process, 10000);
            CloseHandle(process);
            process = nullptr;
        }
    }
};

MarkerHolder::MarkerHolder(const std::string& name) : m_child(std::make_unique<Child>()) {
    // The pipes are made inheritable so the child can take its ends through CreateProcessW's
    // inherit flag.
    SECURITY_ATTRIBUTES inherited{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE childIn = nullptr;
    HANDLE childOut = nullptr;
    if (!CreatePipe(&childIn, &m_child->in, &inherited, 0) ||
        !CreatePipe(&m_child->out, &childOut, &inherited, 0)) {
        return;
    }
    // Only the child's ends are inherited.
    SetHandleInformation(m_child->in, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(m_child->out, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = childIn;
    startup.hStdOutput = childOut;
    // The child's errors go to the test's own standard error.
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    // Both the path and the name are quoted so that spaces in either keep each one a single
    // argument.
    std::wstring commandLine =
        platform::Widen(std::string("\"") + TARV_HOLD_MARKER_PATH + "\" \"" + name + "\"");
    PROCESS_INFORMATION started{};
    if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr,
                       &startup, &started)) {
        m_child->process = started.hProcess;
        // Only the process handle is needed; the thread handle is closed at once.
        CloseHandle(started.hThread);
    }
    // Closing the child's ends here lets each side see end of file when the other closes its end.
    CloseHandle(childIn);
    CloseHandle(childOut);
}

MarkerHolder::~MarkerHolder() {
    Release();
    if (m_child->out != nullptr) {
        CloseHandle(m_child->out);
    }
}

std::string MarkerHolder::Said() {
    std::string said;
    char c = 0;
    DWORD n = 0;
    while (m_child->out != nullptr && ReadFile(m_child->out, &c, 1, &n, nullptr) && n == 1 &&
           c != '\n') {
        if (c != '\r') {
            said += c;
        }
    }
    // A line holding nothing but "\r\n" also yields "(nothing)".
    return said.empty() ? "(nothing)" : said;
}

void MarkerHolder::Release() {
    if (m_child->in != nullptr) {
        CloseHandle(m_child->in);
        m_child->in = nullptr;
    }
    m_child->Reap();
}

void MarkerHolder::Kill() {
    if (m_child->process != nullptr) {
        // 137 is the exit code the child is given when terminated.
        TerminateProcess(m_child->process, 137);
    }
    m_child->Reap();
}

}  // namespace tarv
