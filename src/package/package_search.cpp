#include "package/package_search.h"

#include "platform/files.h"
#include "platform/program.h"

namespace tarv {
namespace {

// True unless there is nothing of that name: a file this user may not read, or one behind a
// folder they may not enter, is there, and the load says why it cannot be opened.
bool SomethingIsThere(const std::string& path) {
    const platform::PathLook look = platform::LookAt(path);
    return look.exists || !look.error.empty();
}

std::string FolderOf(const std::string& path) {
    for (std::size_t n = path.size(); n > 0; --n) {
        if (platform::IsPathSeparator(path[n - 1])) {
            return path.substr(0, n);
        }
    }
    return {};
}

// A directory as the user is told of it: the working directory for an empty one.
std::string Shown(const std::string& directory) {
    if (!directory.empty()) {
        return directory;
    }
    const std::string current = platform::CurrentDirectory();
    return current.empty() ? std::string(".") : current;
}

}  // namespace

std::optional<std::string> FindPackageNearby(const std::string& moduleDirectory,
                                             const std::string& currentDirectory) {
    for (const std::string& directory : {moduleDirectory, currentDirectory}) {
        const std::string path = directory + PACKAGE_FILE_NAME;
        if (SomethingIsThere(path)) {
            return path;
        }
    }
    return std::nullopt;
}

LoadOptions LoadOptionsFor(const std::string& path) {
    LoadOptions options;
    options.packagePath = path;
    options.releaseNotesPath = FolderOf(path) + RELEASE_NOTES_FILE_NAME;
    return options;
}

std::string NoPackageChosenHint(const std::string& moduleDirectory,
                                const std::string& currentDirectory) {
    return std::string("There is no ") + PACKAGE_FILE_NAME + " beside the program (" +
           Shown(moduleDirectory) + ") or in the current folder (" + Shown(currentDirectory) +
           "), and none was chosen.";
}

}  // namespace tarv
