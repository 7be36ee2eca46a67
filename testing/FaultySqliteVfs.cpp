/*
 * Puts a SQLite VFS in front of the default one and makes chosen file operations fail. Once it is
 * registered, faultyOpen() wraps each underlying file in a FaultyFile that points back at the
 * ScopedFaultySqliteVfs. Reads, writes, syncs and truncates first pass scheduledFailure(), which
 * counts them, then the standing failure codes, where 0 means no fault, and otherwise go to the
 * underlying file. failNth(), failReadsOf() and failReadsThroughWaits() arm faults, and lift()
 * clears them. Connections opened through it must be closed before the object is destroyed.
 */
#include "testing/FaultySqliteVfs.h"

#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/foundation/ReadAgain.h"

namespace vedtest {
namespace {

// A file of the faulty VFS: its methods, then the underlying VFS's file right behind it.
struct FaultyFile {
    // Must come first: SQLite knows the file by a pointer to this member, and faulty() casts it
    // back.
    sqlite3_file base;
    ScopedFaultySqliteVfs* faults;
    // Which file it is, whatever its name becomes (0 and 0 for one without a name).
    uint64_t device;
    uint64_t inode;
    sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
    // Comparing device and inode keeps the fault on the file after a rename. An inode of 0 marks a
    // file without a known identity and never matches.
    bool isFailingFile() const {
        return faults->failingFileReads_ && inode != 0 && inode == faults->failingInode_ &&
               device == faults->failingDevice_;
    }
    // Tests whether two half-open ranges overlap. With a failing range of 4096 to 8192, a read of
    // 4096 bytes at 0 passes because it ends where the range starts, while one of 100 bytes at
    // 8191 fails.
    bool readFails(int64_t offset, int amount) const {
        return isFailingFile() && offset < faults->failingTo_ && offset + amount > faults->failingFrom_;
    }
};

FaultyFile* faulty(sqlite3_file* file) { return reinterpret_cast<FaultyFile*>(file); }

int faultyClose(sqlite3_file* file) { return faulty(file)->real()->pMethods->xClose(faulty(file)->real()); }

using Operation = ScopedFaultySqliteVfs::Operation;

int faultyRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    // Asked first so that the read is counted even when another fault decides its result; after
    // that, the first code other than 0 wins.
    int code = faulty(file)->faults->scheduledFailure(Operation::Read);
    if (code == 0) code = faulty(file)->faults->readFailure_;
    if (code == 0) code = faulty(file)->faults->outageFailureNow();
    if (code == 0 && faulty(file)->readFails(offset, amount)) code = faulty(file)->faults->failingFileReads_;
    if (code == 0) return faulty(file)->real()->pMethods->xRead(faulty(file)->real(), buffer, amount, offset);
    // SQLite takes the buffer of a short read for the file's bytes, the part not read being zeros, as its own file
    // layer fills it: a failed read reads nothing, so none of what the buffer held before may show through.
    if (code == SQLITE_IOERR_SHORT_READ) std::memset(buffer, 0, size_t(amount));
    return code;
}

int faultyWrite(sqlite3_file* file, const void* buffer, int amount, sqlite3_int64 offset) {
    if (int code = faulty(file)->faults->scheduledFailure(Operation::Write)) return code;
    if (int code = faulty(file)->faults->writeFailure_) return code;
    const int result = faulty(file)->real()->pMethods->xWrite(faulty(file)->real(), buffer, amount, offset);
    ScopedFaultySqliteVfs* faults = faulty(file)->faults;
    // One write must cover the whole failing range: for 4096 to 8192, 4096 bytes at 4096 clear the
    // fault and 512 bytes there do not. A fault on a whole file ends at the largest int64_t, which
    // ordinary writes do not reach.
    if (result == SQLITE_OK && faulty(file)->isFailingFile() && offset <= faults->failingFrom_ &&
        offset + amount >= faults->failingTo_) {
        faults->failingFileReads_ = 0;  // rewritten whole: the sector reads again
    }
    return result;
}

int faultyTruncate(sqlite3_file* file, sqlite3_int64 size) {
    if (int code = faulty(file)->faults->scheduledFailure(Operation::Truncate)) return code;
    if (int code = faulty(file)->faults->writeFailure_) return code;
    return faulty(file)->real()->pMethods->xTruncate(faulty(file)->real(), size);
}

int faultySync(sqlite3_file* file, int flags) {
    if (int code = faulty(file)->faults->scheduledFailure(Operation::Sync)) return code;
    if (int code = faulty(file)->faults->syncFailure_) return code;
    return faulty(file)->real()->pMethods->xSync(faulty(file)->real(), flags);
}

// The size, the locks and the calls below hand down real() rather than the wrapper, since the
// underlying methods expect their own file type.
int faultyFileSize(sqlite3_file* file, sqlite3_int64* size) {
    return faulty(file)->real()->pMethods->xFileSize(faulty(file)->real(), size);
}

int faultyLock(sqlite3_file* file, int lock) {
    return faulty(file)->real()->pMethods->xLock(faulty(file)->real(), lock);
}

int faultyUnlock(sqlite3_file* file, int lock) {
    return faulty(file)->real()->pMethods->xUnlock(faulty(file)->real(), lock);
}

int faultyCheckReservedLock(sqlite3_file* file, int* reserved) {
    return faulty(file)->real()->pMethods->xCheckReservedLock(faulty(file)->real(), reserved);
}

int faultyFileControl(sqlite3_file* file, int operation, void* argument) {
    return faulty(file)->real()->pMethods->xFileControl(faulty(file)->real(), operation, argument);
}

int faultySectorSize(sqlite3_file* file) { return faulty(file)->real()->pMethods->xSectorSize(faulty(file)->real()); }

int faultyDeviceCharacteristics(sqlite3_file* file) {
    return faulty(file)->real()->pMethods->xDeviceCharacteristics(faulty(file)->real());
}

// The shared memory of a write-ahead log's index passes through untouched unless its mapping is
// told to fail: the log itself is a file of this VFS, so its writes, syncs and reads fail as told.
int faultyShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** memory) {
    if (const int code = faulty(file)->faults->shmMapFailure_) return code;
    return faulty(file)->real()->pMethods->xShmMap(faulty(file)->real(), region, size, extend, memory);
}

int faultyShmLock(sqlite3_file* file, int offset, int count, int flags) {
    return faulty(file)->real()->pMethods->xShmLock(faulty(file)->real(), offset, count, flags);
}

void faultyShmBarrier(sqlite3_file* file) { faulty(file)->real()->pMethods->xShmBarrier(faulty(file)->real()); }

int faultyShmUnmap(sqlite3_file* file, int deleteFlag) {
    return faulty(file)->real()->pMethods->xShmUnmap(faulty(file)->real(), deleteFlag);
}

// Version 2: shared memory, no memory mapping.
const sqlite3_io_methods kFaultyMethods = {
    2,
    faultyClose,
    faultyRead,
    faultyWrite,
    faultyTruncate,
    faultySync,
    faultyFileSize,
    faultyLock,
    faultyUnlock,
    faultyCheckReservedLock,
    faultyFileControl,
    faultySectorSize,
    faultyDeviceCharacteristics,
    faultyShmMap,
    faultyShmLock,
    faultyShmBarrier,
    faultyShmUnmap,
    nullptr,  // no memory mapping
    nullptr,
};

// vfs stands first so that the sqlite3_vfs pointer SQLite passes around can be cast back to the
// whole struct.
struct FaultyVfs {
    sqlite3_vfs vfs;
    sqlite3_vfs* real;
    ScopedFaultySqliteVfs* faults;
};

int faultyOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* file, int flags, int* outFlags) {
    auto* owner = reinterpret_cast<FaultyVfs*>(vfs);
    auto* wrapped = faulty(file);
    // Clears the wrapper's part alone, which leaves device and inode at 0 if the name cannot be
    // looked up.
    std::memset(wrapped, 0, sizeof(FaultyFile));
    wrapped->faults = owner->faults;
    int code = owner->real->xOpen(owner->real, name, wrapped->real(), flags, outFlags);
    struct stat status {};
    if (code == SQLITE_OK && name && ::stat(name, &status) == 0) {
        wrapped->device = status.st_dev;
        wrapped->inode = status.st_ino;
    }
    // A file the underlying VFS did not open has no methods to close it with.
    wrapped->base.pMethods = wrapped->real()->pMethods ? &kFaultyMethods : nullptr;
    return code;
}

int faultyDelete(sqlite3_vfs* vfs, const char* name, int syncDirectory) {
    auto* real = reinterpret_cast<FaultyVfs*>(vfs)->real;
    return real->xDelete(real, name, syncDirectory);
}

int faultyAccess(sqlite3_vfs* vfs, const char* name, int flags, int* result) {
    auto* real = reinterpret_cast<FaultyVfs*>(vfs)->real;
    return real->xAccess(real, name, flags, result);
}

int faultyFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
    auto* real = reinterpret_cast<FaultyVfs*>(vfs)->real;
    return real->xFullPathname(real, name, size, out);
}

int faultyRandomness(sqlite3_vfs* vfs, int size, char* out) {
    auto* real = reinterpret_cast<FaultyVfs*>(vfs)->real;
    return real->xRandomness(real, size, out);
}

int faultySleep(sqlite3_vfs* vfs, int microseconds) {
    auto* real = reinterpret_cast<FaultyVfs*>(vfs)->real;
    return real->xSleep(real, microseconds);
}

int faultyCurrentTime(sqlite3_vfs* vfs, double* now) {
    auto* real = reinterpret_cast<FaultyVfs*>(vfs)->real;
    return real->xCurrentTime(real, now);
}

int faultyGetLastError(sqlite3_vfs* vfs, int size, char* out) {
    auto* real = reinterpret_cast<FaultyVfs*>(vfs)->real;
    return real->xGetLastError ? real->xGetLastError(real, size, out) : 0;
}

}  // namespace

const char* ScopedFaultySqliteVfs::nameOf(Operation operation) {
    switch (operation) {
        case Operation::Write: return "write";
        case Operation::Sync: return "sync";
        case Operation::Read: return "read";
        case Operation::Truncate: return "truncate";
    }
    return "?";
}

// nth counts from this call, with 1 as the next operation, although the counter itself is not
// reset. With 12 writes counted so far, an nth of 3 sets failAt to 15: Once fails the 15th write
// alone, FromThenOn that one and the later ones.
void ScopedFaultySqliteVfs::failNth(Operation operation, int64_t nth, int code, Persistence persistence) {
    Slot& failing = slot(operation);
    failing.failAt = 0;  // disarmed while the rest is set
    failing.code = code;
    failing.persistent = persistence == Persistence::FromThenOn;
    failing.failAt = failing.count + nth;
}

bool ScopedFaultySqliteVfs::failReadsOf(const std::string& path, int code) {
    return failReadsOf(path, code, 0, std::numeric_limits<int64_t>::max());
}

// The file must exist already, as its identity is taken now; if the lookup fails, an earlier fault
// stays as it was. A successful call replaces the earlier fault, since there is room for one. The
// byte at `to` is outside the range.
bool ScopedFaultySqliteVfs::failReadsOf(const std::string& path, int code, int64_t from, int64_t to) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) return false;
    failingFileReads_ = 0;  // disarmed while the file is set
    failingDevice_ = status.st_dev;
    failingInode_ = status.st_ino;
    failingFrom_ = from;
    failingTo_ = to;
    failingFileReads_ = code;
    return true;
}

// The outage ends by itself once enough waits have been counted. With the counter at 5 and waits
// of 3, the end is 8, so reads fail while the counter is 5, 6 or 7.
void ScopedFaultySqliteVfs::failReadsThroughWaits(int64_t waits, int code) {
    outageFailure_ = 0;  // disarmed while its end is set
    outageEndsAtWait_ = foundation::readAgainWaitsForTesting() + waits;
    outageFailure_ = code;
}

int ScopedFaultySqliteVfs::outageFailureNow() const {
    const int code = outageFailure_;
    return code != 0 && foundation::readAgainWaitsForTesting() < outageEndsAtWait_ ? code : 0;
}

// The operation counters are left alone, so a caller can still compare counts taken before and
// after a lift.
void ScopedFaultySqliteVfs::lift() {
    writeFailure_ = syncFailure_ = readFailure_ = shmMapFailure_ = failingFileReads_ = outageFailure_ = 0;
    for (Slot& each : slots_) each.failAt = 0;
}

// Counts the operation whether or not a fault is armed, so that a run without faults can be
// measured. Operations before failAt pass, and so do those after it unless the fault persists.
// kKillProcess ends the process here, before the underlying file is touched.
int ScopedFaultySqliteVfs::scheduledFailure(Operation operation) {
    Slot& counted = slot(operation);
    const int64_t n = ++counted.count;
    const int64_t failAt = counted.failAt;
    if (failAt == 0 || n < failAt || (n > failAt && !counted.persistent)) return 0;
    if (counted.code == kKillProcess) ::raise(SIGKILL);
    return counted.code;
}

ScopedFaultySqliteVfs::ScopedFaultySqliteVfs() : previousDefault_(sqlite3_vfs_find(nullptr)) {
    auto* made = new FaultyVfs{};
    made->real = previousDefault_;
    made->faults = this;
    sqlite3_vfs& vfs = made->vfs;
    vfs.iVersion = 1;
    // SQLite allocates this many bytes per open file, so both structs fit back to back. If
    // FaultyFile takes 32 bytes and the underlying file 120, that is 152, with real() at byte 32.
    vfs.szOsFile = int(sizeof(FaultyFile)) + previousDefault_->szOsFile;
    vfs.mxPathname = previousDefault_->mxPathname;
    vfs.zName = "faulty";
    vfs.xOpen = faultyOpen;
    vfs.xDelete = faultyDelete;
    vfs.xAccess = faultyAccess;
    vfs.xFullPathname = faultyFullPathname;
    vfs.xRandomness = faultyRandomness;
    vfs.xSleep = faultySleep;
    vfs.xCurrentTime = faultyCurrentTime;
    vfs.xGetLastError = faultyGetLastError;
    vfs_ = &made->vfs;
    sqlite3_vfs_register(vfs_, 1);
}

// Unregistered first, so that SQLite's list no longer holds the struct when it is freed. The
// second call makes the earlier VFS, which stayed registered, the default again.
ScopedFaultySqliteVfs::~ScopedFaultySqliteVfs() {
    sqlite3_vfs_unregister(vfs_);
    sqlite3_vfs_register(previousDefault_, 1);
    delete reinterpret_cast<FaultyVfs*>(vfs_);
}

}  // namespace vedtest
