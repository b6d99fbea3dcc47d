#include "platform/files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarv::platform {
namespace {

constexpr const char* NAME_TOO_LONG =
    "its name is too long for this system (at most 255 bytes a name, 4095 a path)";

}  // namespace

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
        if (error == ENAMETOOLONG) {
            return NAME_TOO_LONG;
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

PathLook LookAt(const std::string& path) {
    PathLook look;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        look.nameTooLong = errno == ENAMETOOLONG;
        if (errno != ENOENT && !look.nameTooLong) {
            look.error = std::strerror(errno);
        }
        return look;
    }
    look.exists = true;
    look.regularFile = S_ISREG(info.st_mode);
    return look;
}

std::unique_ptr<AppendFile> AppendFile::Open(const std::string& path, std::string& error) {
    // Read access too, to look at the last byte before each record; a file this user may only
    // write is still appended to.
    int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EACCES) {
        fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
    if (fd < 0) {
        error = std::strerror(errno);
        return nullptr;
    }
    // Never one of the standard streams' numbers, even in a program started with one closed:
    // what the program prints there would land in the file.
    if (fd <= 2) {
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        const int saved = errno;
        ::close(fd);
        if (moved < 0) {
            error = std::strerror(saved);
            return nullptr;
        }
        fd = moved;
    }
    return std::unique_ptr<AppendFile>(new AppendFile(fd));
}

AppendFile::~AppendFile() {
    ::close(static_cast<int>(m_handle));
}

std::optional<char> AppendFile::LastByte() {
    const int fd = static_cast<int>(m_handle);
    struct stat info {};
    char last = 0;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size <= 0 ||
        ::pread(fd, &last, 1, info.st_size - 1) != 1) {
        return std::nullopt;
    }
    return last;
}

bool AppendFile::Reserve(std::size_t bytes, std::string& error) {
    const int fd = static_cast<int>(m_handle);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return true;
    }
    if (::fallocate(fd, FALLOC_FL_KEEP_SIZE, info.st_size, static_cast<off_t>(bytes)) != 0 &&
        (errno == ENOSPC || errno == EDQUOT)) {
        error = std::strerror(errno);
        return false;
    }
    return true;
}

std::int64_t AppendFile::Append(std::string_view data, std::string& error) {
    ssize_t n;
    do {
        n = ::write(static_cast<int>(m_handle), data.data(), data.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        error = std::strerror(errno);
        return n;
    }
    // With O_APPEND the offset is now the end of what went out.
    m_nEnd = ::lseek(static_cast<int>(m_handle), 0, SEEK_CUR);
    return n;
}

bool AppendFile::TakeBack(std::size_t bytes) {
    // Only when nobody has appended since is the end of what went out the end of the file.
    const int fd = static_cast<int>(m_handle);
    const auto end = static_cast<off_t>(m_nEnd);
    struct stat now {};
    const auto n = static_cast<off_t>(bytes);
    return end >= n && ::fstat(fd, &now) == 0 && now.st_size == end &&
           ::ftruncate(fd, end - n) == 0;
}

}  // namespace tarv::platform
