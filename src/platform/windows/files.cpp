#include "platform/files.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/windows/text.h"

namespace tarv::platform {
namespace {

constexpr DWORD SHARE_ALL = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE AsHandle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

std::optional<std::int64_t> SizeOf(HANDLE file) {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file, &size)) {
        return std::nullopt;
    }
    return size.QuadPart;
}

// The errors of a path longer than the system takes: a name over 255 characters, or a path
// over MAX_PATH where long paths are not enabled.
bool NameTooLong(DWORD error) {
    return error == ERROR_FILENAME_EXCED_RANGE || error == ERROR_BUFFER_OVERFLOW;
}

}  // namespace

File OpenRegularFile(const std::string& path) {
    // A named pipe or a device opens like a file; only a file on a disk is taken, before a byte
    // is read from it.
    HANDLE file = CreateFileW(Widen(path).c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return nullptr;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        CloseHandle(file);
        return nullptr;
    }
    const int fd = _open_osfhandle(reinterpret_cast<std::intptr_t>(file), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(file);
        return nullptr;
    }
    File stream{_fdopen(fd, "rb")};
    if (!stream) {
        _close(fd);
    }
    return stream;
}

std::optional<std::uint64_t> OpenFileLength(std::FILE* file) {
    const std::int64_t length = _filelengthi64(_fileno(file));
    if (length < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(length);
}

std::string UnopenableFileReason(const std::string& path) {
    const std::wstring wide = Widen(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return "there is no such file";
        }
        if (NameTooLong(error)) {
            return "its name is too long for this system (at most 255 characters a name, 259 a "
                   "path)";
        }
        if (error == ERROR_ACCESS_DENIED) {
            return "this user may not reach it (a folder on its path is not permitted)";
        }
        return SystemMessage(error);
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return "it is a folder, not a file";
    }
    HANDLE file = CreateFileW(wide.c_str(), GENERIC_READ, SHARE_ALL, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        return error == ERROR_ACCESS_DENIED ? "this user may not read it" : SystemMessage(error);
    }
    const DWORD type = GetFileType(file);
    CloseHandle(file);
    if (type != FILE_TYPE_DISK) {
        return "it is not a regular file (a pipe, device or socket)";
    }
    return {};
}

PathLook LookAt(const std::string& path) {
    PathLook look;
    const DWORD attributes = GetFileAttributesW(Widen(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD error = GetLastError();
        look.nameTooLong = NameTooLong(error);
        if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND && !look.nameTooLong) {
            look.error = SystemMessage(error);
        }
        return look;
    }
    look.exists = true;
    look.regularFile = (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) == 0;
    return look;
}

std::unique_ptr<AppendFile> AppendFile::Open(const std::string& path, std::string& error) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end of the file, as
    // O_APPEND has it. Read access too, to look at the last byte; a file this user may only
    // append to is still appended to.
    const std::wstring wide = Widen(path);
    HANDLE file = CreateFileW(wide.c_str(), FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                              SHARE_ALL, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_ACCESS_DENIED) {
        file = CreateFileW(wide.c_str(), FILE_APPEND_DATA | SYNCHRONIZE, SHARE_ALL, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) {
        error = SystemMessage(GetLastError());
        return nullptr;
    }
    return std::unique_ptr<AppendFile>(new AppendFile(reinterpret_cast<std::intptr_t>(file)));
}

AppendFile::~AppendFile() {
    CloseHandle(AsHandle(m_handle));
}

std::optional<char> AppendFile::LastByte() {
    HANDLE file = AsHandle(m_handle);
    const std::optional<std::int64_t> size = SizeOf(file);
    if (!size || *size <= 0 || GetFileType(file) != FILE_TYPE_DISK) {
        return std::nullopt;
    }
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(*size - 1);
    at.OffsetHigh = static_cast<DWORD>((*size - 1) >> 32);
    char last = 0;
    DWORD got = 0;
    if (!ReadFile(file, &last, 1, &got, &at) || got != 1) {
        return std::nullopt;
    }
    return last;
}

bool AppendFile::Reserve(std::size_t, std::string&) {
    // NTFS reserves room only by making the file longer, which would leave a gap of zeros if the
    // record then did not go out; the write is the test of a full disk here.
    return true;
}

std::int64_t AppendFile::Append(std::string_view data, std::string& error) {
    HANDLE file = AsHandle(m_handle);
    DWORD written = 0;
    if (!WriteFile(file, data.data(), static_cast<DWORD>(data.size()), &written, nullptr)) {
        const DWORD code = GetLastError();
        if (written == 0) {
            error = SystemMessage(code);
            return -1;
        }
    }
    m_nEnd = SizeOf(file).value_or(-1);
    return written;
}

bool AppendFile::TakeBack(std::size_t bytes) {
    // Only when nobody has appended since: the file still ends where the last append left it.
    // Cutting needs write access, which a handle opened for appending alone may lack; the record
    // is then said to have gone out in part.
    HANDLE file = AsHandle(m_handle);
    const auto n = static_cast<std::int64_t>(bytes);
    if (m_nEnd < n || SizeOf(file) != m_nEnd) {
        return false;
    }
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = m_nEnd - n;
    return SetFileInformationByHandle(file, FileEndOfFileInfo, &end, sizeof end) != 0;
}

}  // namespace tarv::platform
