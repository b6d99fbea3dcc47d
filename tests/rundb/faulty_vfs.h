// A file system under SQLite that fails on request, for the run database's tests: a full disk,
// a read-only folder, or an I/O error, on any system and without privileges.
//
// Installed as SQLite's default file system for the test's life; it passes everything through to
// the system's own until a fault is set.
#pragma once

namespace tarv::testing {

enum class DiskFault {
    None,
    Full,      // every write: SQLITE_FULL, as a disk with no room left
    ReadOnly,  // files open read-only, as in a folder this user may not write
};

class FaultyDisk {
  public:
    FaultyDisk();   // installs it as the default
    ~FaultyDisk();  // gives the default back
    FaultyDisk(const FaultyDisk&) = delete;
    FaultyDisk& operator=(const FaultyDisk&) = delete;

    void Set(DiskFault fault);
};

}  // namespace tarv::testing
