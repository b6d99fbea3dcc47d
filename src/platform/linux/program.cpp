#include "platform/program.h"

#include <climits>
#include <cstdint>
#include <filesystem>
#include <sys/mman.h>
#include <system_error>
#include <unistd.h>
#include <vector>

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

namespace {

bool IsRegularFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// The rule where udev reads it: first beside the program's own prefix (/usr/bin/.. is /usr, as
// the package installs it), then in the folders udev reads.
std::string InstalledUdevRule(const std::filesystem::path& executable) {
    std::vector<std::filesystem::path> folders;
    if (!executable.empty()) {
        folders.push_back(executable.parent_path().parent_path() / "lib/udev/rules.d");
    }
    for (const char* folder : {"/etc/udev/rules.d", "/usr/lib/udev/rules.d", "/lib/udev/rules.d",
                               "/usr/local/lib/udev/rules.d"}) {
        folders.emplace_back(folder);
    }
    for (const std::filesystem::path& folder : folders) {
        if (IsRegularFile(folder / UDEV_RULE_NAME)) {
            return (folder / UDEV_RULE_NAME).lexically_normal().string();
        }
    }
    return {};
}

// The rule in the source tree the program was built in: a build folder lies a few levels below
// the tree's top (build/default/src/cli), which holds res/ and CMakeLists.txt.
std::string SourceTreeUdevRule(const std::filesystem::path& executable) {
    std::filesystem::path folder = executable.parent_path();
    for (int level = 0; level < 6 && folder.has_relative_path(); ++level) {
        folder = folder.parent_path();
        const std::filesystem::path rule = folder / "res" / UDEV_RULE_NAME;
        if (IsRegularFile(rule) && IsRegularFile(folder / "CMakeLists.txt")) {
            return rule.string();
        }
    }
    return {};
}

}  // namespace

}  // namespace tarv::platform

namespace tarv {

UdevRulePlaces FindUdevRulePlaces(const std::string& executablePath) {
    const std::filesystem::path executable = executablePath;
    return {platform::InstalledUdevRule(executable),
            executable.empty() ? std::string() : platform::SourceTreeUdevRule(executable)};
}

}  // namespace tarv

namespace tarv::platform {

std::string DeviceAccessRemedy() {
    return UdevRuleRemedy(FindUdevRulePlaces(ExecutablePath()));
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
