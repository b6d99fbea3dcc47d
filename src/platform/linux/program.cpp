#include "platform/program.h"

#include <climits>
#include <cstdint>
#include <filesystem>
#include <sys/mman.h>
#include <system_error>
#include <unistd.h>

#include "platform/device_access.h"

namespace tarv::platform {

std::string ExecutablePath() {
    // /proc/self/exe names the running executable even when it was started through a link.
    std::string path(PATH_MAX, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= path.size()) {
        return {};
    }
    path.resize(static_cast<std::size_t>(n));
    return path;
}

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
    return std::vector<std::string>(argv, argv + argc);
}

std::string CurrentDirectory() {
    std::error_code error;
    const std::filesystem::path current = std::filesystem::current_path(error);
    return error ? std::string() : current.string() + "/";
}

std::string DeviceAccessRemedy() {
    return std::string("To allow it, install the udev rule: ") + UDEV_RULE_COMMAND;
}

bool IsPathSeparator(char c) {
    return c == '/';
}

std::tm UtcCalendar(std::time_t when) {
    std::tm utc{};
    gmtime_r(&when, &utc);
    return utc;
}

void AdviseLargeBuffer([[maybe_unused]] void* data, [[maybe_unused]] std::size_t size) {
    // Most of a many-megabyte load's time goes into faulting in its 4 KiB pages; huge pages,
    // where the kernel grants them, cut that by a factor of 512.
#if defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t HUGE_PAGE = 2u << 20;
    const auto begin = (reinterpret_cast<std::uintptr_t>(data) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + size) & ~(HUGE_PAGE - 1);
    if (end > begin) {
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
#endif
}

}  // namespace tarv::platform
