/*
 * Puts a pass-through SQLite file system named "faulty" in front of the system's default one, so
 * that tests can make writes fail with SQLITE_FULL or make read-write opens fall back to
 * read-only. The FaultyDisk constructor records the system's VFS, fills g_vfs with functions that
 * forward to it, and registers g_vfs as the default. Open hands each file to the system's xOpen,
 * which builds its own file object just behind our header, and then installs METHODS so that every
 * later file call passes through the forwarders here. The fault is one process-wide atomic shared
 * by every file and connection. Set changes it, and the destructor clears it and makes the
 * system's VFS the default again.
 */
#include "faulty_vfs.h"

#include <atomic>
#include <cstring>
#include <sqlite3.h>

namespace tarv::testing {
namespace {

// The fault in force. It is read on every write and every open, and it is atomic so that a test
// can change it while SQLite works on another thread.
std::atomic<DiskFault> g_fault{DiskFault::None};
// The VFS that was the default at construction. Every forwarder calls through it.
sqlite3_vfs* g_system = nullptr;
// The VFS registered by FaultyDisk. It has static storage, so its address stays valid for as long
// as SQLite holds it.
sqlite3_vfs g_vfs;

// Our file: the system's own file right behind our methods.
struct File {
    sqlite3_file base;
    // SQLite gives each file szOsFile bytes, which is sizeof(File) plus the system's own size (see
    // the constructor). The system's file object therefore starts right after our header, at this
    // + 1.
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

// Valid because base is File's first member, so the sqlite3_file* that SQLite passes is the File's
// own address.
File* Of(sqlite3_file* file) {
    return reinterpret_cast<File*>(file);
}

// Each forwarder from here on hands its call, with unchanged arguments, to the system's file
// stored behind our header.
int Close(sqlite3_file* f) {
    return Of(f)->real()->pMethods->xClose(Of(f)->real());
}
int Read(sqlite3_file* f, void* data, int n, sqlite3_int64 at) {
    return Of(f)->real()->pMethods->xRead(Of(f)->real(), data, n, at);
}
int Write(sqlite3_file* f, const void* data, int n, sqlite3_int64 at) {
    // Under Full the write is refused before the real file is touched, so its bytes stay as they
    // were. Reads, syncs and truncates still go through.
    if (g_fault.load() == DiskFault::Full) {
        return SQLITE_FULL;
    }
    return Of(f)->real()->pMethods->xWrite(Of(f)->real(), data, n, at);
}
int Truncate(sqlite3_file* f, sqlite3_int64 size) {
    return Of(f)->real()->pMethods->xTruncate(Of(f)->real(), size);
}
int Sync(sqlite3_file* f, int flags) {
    return Of(f)->real()->pMethods->xSync(Of(f)->real(), flags);
}
int FileSize(sqlite3_file* f, sqlite3_int64* size) {
    return Of(f)->real()->pMethods->xFileSize(Of(f)->real(), size);
}
int Lock(sqlite3_file* f, int level) {
    return Of(f)->real()->pMethods->xLock(Of(f)->real(), level);
}
int Unlock(sqlite3_file* f, int level) {
    return Of(f)->real()->pMethods->xUnlock(Of(f)->real(), level);
}
int CheckReservedLock(sqlite3_file* f, int* out) {
    return Of(f)->real()->pMethods->xCheckReservedLock(Of(f)->real(), out);
}
int FileControl(sqlite3_file* f, int op, void* arg) {
    return Of(f)->real()->pMethods->xFileControl(Of(f)->real(), op, arg);
}
int SectorSize(sqlite3_file* f) {
    return Of(f)->real()->pMethods->xSectorSize(Of(f)->real());
}
int DeviceCharacteristics(sqlite3_file* f) {
    return Of(f)->real()->pMethods->xDeviceCharacteristics(Of(f)->real());
}
int ShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    return Of(f)->real()->pMethods->xShmMap(Of(f)->real(), region, size, extend, out);
}
int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
    return Of(f)->real()->pMethods->xShmLock(Of(f)->real(), offset, n, flags);
}
void ShmBarrier(sqlite3_file* f) {
    Of(f)->real()->pMethods->xShmBarrier(Of(f)->real());
}
int ShmUnmap(sqlite3_file* f, int deleteFlag) {
    return Of(f)->real()->pMethods->xShmUnmap(Of(f)->real(), deleteFlag);
}

// A version-2 table, so SQLite uses the shared-memory methods that WAL mode needs. The version-3
// memory-map methods are null, so SQLite does not use them for these files.
const sqlite3_io_methods METHODS = {2,
                                    Close,
                                    Read,
                                    Write,
                                    Truncate,
                                    Sync,
                                    FileSize,
                                    Lock,
                                    Unlock,
                                    CheckReservedLock,
                                    FileControl,
                                    SectorSize,
                                    DeviceCharacteristics,
                                    ShmMap,
                                    ShmLock,
                                    ShmBarrier,
                                    ShmUnmap,
                                    nullptr,
                                    nullptr};

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    File* ours = Of(file);
    // Only opens that ask to write are changed. Clearing CREATE as well makes a missing file fail
    // to open instead of being made. For example, READWRITE|CREATE|MAIN_DB becomes
    // READONLY|MAIN_DB.
    if (g_fault.load() == DiskFault::ReadOnly && (flags & SQLITE_OPEN_READWRITE) != 0) {
        // A file that exists opens read-only, as SQLite's own does when it may not write; one
        // that does not cannot be made.
        flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
    }
    // Cleared first, so that if the system's open fails and leaves its own pMethods null, ours
    // stays null too, and SQLite never closes a file that was never opened.
    ours->base.pMethods = nullptr;
    const int result = g_system->xOpen(g_system, name, ours->real(), flags, outFlags);
    // Our methods go in exactly when the system's did, so each forwarded call has a real file to
    // reach.
    if (ours->real()->pMethods != nullptr) {
        ours->base.pMethods = &METHODS;
    }
    return result;
}

// The VFS-level calls need no fault. Each passes the system's VFS, not ours, as the first
// argument, as the system's functions expect.
int Delete(sqlite3_vfs*, const char* name, int syncDir) {
    return g_system->xDelete(g_system, name, syncDir);
}
int Access(sqlite3_vfs*, const char* name, int flags, int* out) {
    return g_system->xAccess(g_system, name, flags, out);
}
int FullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
    return g_system->xFullPathname(g_system, name, n, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) {
    return g_system->xDlOpen(g_system, name);
}
void DlError(sqlite3_vfs*, int n, char* out) {
    g_system->xDlError(g_system, n, out);
}
void (*DlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) {
    return g_system->xDlSym(g_system, handle, symbol);
}
void DlClose(sqlite3_vfs*, void* handle) {
    g_system->xDlClose(g_system, handle);
}
int Randomness(sqlite3_vfs*, int n, char* out) {
    return g_system->xRandomness(g_system, n, out);
}
int Sleep(sqlite3_vfs*, int microseconds) {
    return g_system->xSleep(g_system, microseconds);
}
int CurrentTime(sqlite3_vfs*, double* out) {
    return g_system->xCurrentTime(g_system, out);
}
int GetLastError(sqlite3_vfs*, int n, char* out) {
    return g_system->xGetLastError(g_system, n, out);
}
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) {
    return g_system->xCurrentTimeInt64(g_system, out);
}

}  // namespace

FaultyDisk::FaultyDisk() {
    // Initialises the library before sqlite3_vfs_find looks up the current default.
    sqlite3_initialize();
    g_system = sqlite3_vfs_find(nullptr);
    // Zeroed so that every field not set below, such as pNext, pAppData and the version-3
    // system-call hooks, starts out null.
    std::memset(&g_vfs, 0, sizeof g_vfs);
    // Version 2 makes SQLite call the xCurrentTimeInt64 and xGetLastError forwarders set below.
    g_vfs.iVersion = 2;
    // Room for both headers. If the system's file takes N bytes, each file opened through us gets
    // sizeof(File) + N.
    g_vfs.szOsFile = static_cast<int>(sizeof(File)) + g_system->szOsFile;
    // Copied because FullPathname forwards to the system, which writes paths up to its own limit.
    g_vfs.mxPathname = g_system->mxPathname;
    g_vfs.zName = "faulty";
    g_vfs.xOpen = Open;
    g_vfs.xDelete = Delete;
    g_vfs.xAccess = Access;
    g_vfs.xFullPathname = FullPathname;
    g_vfs.xDlOpen = DlOpen;
    g_vfs.xDlError = DlError;
    g_vfs.xDlSym = DlSym;
    g_vfs.xDlClose = DlClose;
    g_vfs.xRandomness = Randomness;
    g_vfs.xSleep = Sleep;
    g_vfs.xCurrentTime = CurrentTime;
    g_vfs.xGetLastError = GetLastError;
    g_vfs.xCurrentTimeInt64 = CurrentTimeInt64;
    // A new disk starts with no fault, whatever Set left in the shared state before.
    g_fault = DiskFault::None;
    // The 1 makes it the default, so every connection opened without naming a VFS passes through
    // it.
    sqlite3_vfs_register(&g_vfs, 1);
}

FaultyDisk::~FaultyDisk() {
    // The fault is cleared first, so nothing that happens after this point fails.
    g_fault = DiskFault::None;
    sqlite3_vfs_unregister(&g_vfs);
    // Registering the system's VFS again with 1 makes it the default once more.
    sqlite3_vfs_register(g_system, 1);
}

void FaultyDisk::Set(DiskFault fault) {
    // Takes effect on the next write or open. Under ReadOnly, a file that is already open
    // read-write keeps writing, because the fault only acts in Open.
    g_fault = fault;
}

}  // namespace tarv::testing
