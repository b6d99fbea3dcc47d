/*
 * Answers questions about this process and machine through direct system calls: host name, process
 * id, whether an id still runs, random bytes, local time and the user's data folder. Wide text
 * comes back as UTF-8, and failure as an empty string or false.
 */
#include "platform/process.h"

#include <windows.h>
// After windows.h, which it needs.
#include <bcrypt.h>

#include "platform/windows/text.h"

namespace tarv::platform {

std::string HostName() {
    wchar_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
    if (!GetComputerNameW(name, &size)) {
        return {};
    }
    return Narrow(std::wstring_view(name, size));
}

std::int64_t ProcessId() {
    return static_cast<std::int64_t>(GetCurrentProcessId());
}

bool ProcessRuns(std::int64_t pid) {
    if (pid <= 0) {
        return false;
    }
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr) {
        // No such process is ERROR_INVALID_PARAMETER; anything else (access denied) may run.
        return GetLastError() != ERROR_INVALID_PARAMETER;
    }
    DWORD code = 0;
    // A process whose exit code cannot be read counts as running, as does one the system refused
    // to open.
    const bool running = !GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
    CloseHandle(process);
    return running;
}

bool RandomBytes(std::span<std::uint8_t> bytes) {
    return BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                           BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
}

std::tm LocalCalendar(std::time_t when) {
    std::tm local{};
    localtime_s(&local, &when);
    return local;
}

std::string UserDataFolder() {
    wchar_t folder[MAX_PATH + 1] = {};
    const DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", folder, MAX_PATH + 1);
    // A value too long for the buffer makes n its needed size, over MAX_PATH, so it is refused
    // rather than cut.
    if (n == 0 || n > MAX_PATH) {
        return {};
    }
    return Narrow(std::wstring_view(folder, n));
}

}  // namespace tarv::platform
