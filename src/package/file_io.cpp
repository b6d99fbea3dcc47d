#include "package/file_io.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarv {

File OpenRegularFile(const std::string& path) {
    // Not blocking: opening a FIFO for reading would otherwise wait for a writer, for ever. The
    // type is checked on what was opened, so nothing can be swapped in between.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    struct stat info {};
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return nullptr;
    }
    // Regular files never block; the flag is cleared all the same so reads are ordinary ones.
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) {
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    File file{fdopen(fd, "rb")};
    if (!file) {
        close(fd);
    }
    return file;
}

std::optional<std::uint64_t> OpenFileLength(std::FILE* file) {
    struct stat info {};
    if (fstat(fileno(file), &info) != 0 || info.st_size < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.st_size);
}

std::string UnopenableFileReason(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            return "there is no such file";
        }
        if (error == EACCES) {
            return "this user may not reach it (a folder on its path is not permitted)";
        }
        return std::strerror(error);
    }
    if (S_ISDIR(info.st_mode)) {
        return "it is a folder, not a file";
    }
    if (!S_ISREG(info.st_mode)) {
        return "it is not a regular file (a pipe, device or socket)";
    }
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        return error == EACCES || error == EPERM ? "this user may not read it"
                                                 : std::strerror(error);
    }
    close(fd);
    return {};
}

}  // namespace tarv
