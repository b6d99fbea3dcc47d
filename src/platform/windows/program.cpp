/*
 * Converts between UTF-8 and the system's wide strings, and draws on them for the error text,
 * arguments, current folder and executable path. Calls that return text are first asked for the
 * size and then fill a buffer of that size.
 */
#include "platform/program.h"

#include <windows.h>
// (windows.h before the headers that need it)
#include <shellapi.h>

#include "platform/device_access.h"
#include "platform/windows/text.h"

namespace tarv::platform {

std::wstring Widen(std::string_view utf8) {
    if (utf8.empty()) {
        return {};
    }
    // The first pass only measures. A failed conversion gives n of zero and an empty result rather
    // than a partial one.
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    if (n > 0) {
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), n);
    }
    return wide;
}

std::string Narrow(std::wstring_view wide) {
    if (wide.empty()) {
        return {};
    }
    const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0) {
        WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), utf8.data(), n,
                            nullptr, nullptr);
    }
    return utf8;
}

std::string SystemMessage(unsigned long code) {
    wchar_t* text = nullptr;
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring message = n > 0 && text != nullptr ? std::wstring(text, n) : std::wstring();
    LocalFree(text);
    // The system's text usually ends in a full stop and CR LF; these are trimmed so the message
    // can sit inside a sentence.
    while (!message.empty() && (message.back() == L'\n' || message.back() == L'\r' ||
                                message.back() == L'.' || message.back() == L' ')) {
        message.pop_back();
    }
    return message.empty() ? "error " + std::to_string(code) : Narrow(message);
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    int count = 0;
    // The line is parsed again from its wide form because argv holds it in the ANSI code page;
    // argv is used only if that parse fails.
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(Narrow(wide[i]));
    }
    LocalFree(wide);
    return arguments;
}

std::string CurrentDirectory() {
    const DWORD needed = GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) {
        return {};
    }
    std::wstring directory(needed, L'\0');
    const DWORD length = GetCurrentDirectoryW(needed, directory.data());
    // The first call's size counts the terminating null and the second's length does not, so a
    // length reaching needed means the folder changed in between.
    if (length == 0 || length >= needed) {
        return {};
    }
    directory.resize(length);
    if (directory.back() != L'\\' && directory.back() != L'/') {
        directory.push_back(L'\\');
    }
    return Narrow(directory);
}

std::string DeviceAccessRemedy() {
    // Windows lets every user open a device of this kind, shared; what refuses it is a program
    // that opened it for itself alone.
    return "Another program has it open for itself: close that program (or unplug the device "
           "and plug it in again), then try again.";
}

std::string ExecutablePath() {
    // Long paths: grow the buffer until the whole name fits.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0) {
            return {};
        }
        // A full buffer means the name was cut. The size doubles 260, 520 and so on to 33280, and
        // a name that fills even that one is given up.
        if (n < path.size()) {
            path.resize(n);
            return Narrow(path);
        }
        if (path.size() >= 32768) {
            return {};
        }
        path.resize(path.size() * 2);
    }
}

bool IsPathSeparator(char c) {
    return c == '\\' || c == '/';
}

std::tm UtcCalendar(std::time_t when) {
    std::tm utc{};
    gmtime_s(&utc, &when);
    return utc;
}

void AdviseLargeBuffer(void*, std::size_t) {
    // Large pages need a privilege that a user's program does not have: nothing to advise.
}

}  // namespace tarv::platform
