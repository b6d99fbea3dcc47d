#include <string>

#include "package/package.h"
#include "platform/program.h"

namespace tarv {
namespace {

// The folder part of `path`, its last separator included, with this system's separators.
std::string_view FolderOf(std::string_view path) {
    for (std::size_t n = path.size(); n > 0; --n) {
        if (platform::IsPathSeparator(path[n - 1])) {
            return path.substr(0, n);
        }
    }
    return {};
}

}  // namespace

std::string_view CutAtLastSeparator(std::string_view path, char separator) {
    const std::size_t last = path.rfind(separator);
    return last == std::string_view::npos ? std::string_view{} : path.substr(0, last + 1);
}

std::string GetModuleDirectory() {
    // Computed on the first call; thread-safe through the static's initialisation.
    static const std::string directory{FolderOf(platform::ExecutablePath())};
    return directory;
}

std::string GetModuleDisplayName() {
    static const std::string name = [] {
        const std::string path = platform::ExecutablePath();
        std::string file = path.substr(FolderOf(path).size());
        if (const std::size_t dot = file.rfind('.'); dot != std::string::npos && dot > 0) {
            file.resize(dot);
        }
        return file;
    }();
    return name;
}

}  // namespace tarv
