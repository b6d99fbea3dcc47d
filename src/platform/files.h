// Files as the core reads and appends them, declared for every system and defined in each
// system's folder.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarv::platform {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Opens a regular file for binary reading. Other processes may read and write it meanwhile;
// nothing is locked. Folders, devices and pipes count as not openable and are refused at once:
// nothing here waits for a pipe's writer. `path` is UTF-8.
File OpenRegularFile(const std::string& path);

// The current length of an open file.
std::optional<std::uint64_t> OpenFileLength(std::FILE* file);

// Why the file at `path` cannot be opened for reading, in words for the user: "there is no such
// file", "its name is too long for this system (...)", "this user may not read it", "it is a
// folder, not a file", "it is not a regular file (...)", or the system's own words. Empty when
// it can be opened.
std::string UnopenableFileReason(const std::string& path);

// What is at a path, without opening it.
struct PathLook {
    bool exists = false;
    bool regularFile = false;
    // The name is longer than the system allows a file's name or path to be, so nothing can be
    // there (not an error: the look simply finds nothing).
    bool nameTooLong = false;
    std::string error{};  // why the look failed, other than there being nothing; empty if not
};
PathLook LookAt(const std::string& path);

// A file that records are appended to, each in one write, so that records of several writers
// never cut into each other.
class AppendFile {
  public:
    // Opens `path` for appending, creating it when missing (readable by everyone, writable by
    // its owner). Null, with the system's words in `error`, when it cannot be.
    static std::unique_ptr<AppendFile> Open(const std::string& path, std::string& error);
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // The file's last byte, when it is a regular file that this process may read and has one.
    std::optional<char> LastByte();
    // Reserves room for `bytes` more at the end. False, with the system's words in `error`, only
    // when the disk is full; a file system that cannot reserve says nothing.
    bool Reserve(std::size_t bytes, std::string& error);
    // Appends `data` in one write. Returns the bytes that went out, or -1 with `error`.
    std::int64_t Append(std::string_view data, std::string& error);
    // Takes the last `bytes` back, when nobody has appended since. True when it did.
    bool TakeBack(std::size_t bytes);

  private:
    explicit AppendFile(std::intptr_t handle) : m_handle(handle) {}
    std::intptr_t m_handle;  // the system's handle of the open file
    std::int64_t m_nEnd =
        -1;  // the file's end after the last append, where a system keeps no offset
};

}  // namespace tarv::platform
