#pragma once
// vedtest::ScopedFaultySqliteVfs: a SQLite VFS over the default one, installed as the
// default for the life of the object, so every connection opened meanwhile goes through
// it. Until told otherwise it passes every call on; failWrites, failSyncs and failReads
// make every later write, sync or read of any file answer the given code
// (SQLITE_IOERR_WRITE, SQLITE_FULL...) and do nothing, and failShmMaps every mapping of a log's
// index (as where SQLite cannot make or grow "-shm" on a full disk: every statement on a file
// in log mode fails, though the file opens); failReadsOf(path, code) every read of the one file
// at `path` then, as a bad disk under it fails them: the file itself, whatever name it goes by
// later (a copy moved aside keeps failing, a new file made in its place reads); failReadsOf(path,
// code, from, to) only the reads that overlap its bytes [from, to), as a bad sector does, until
// one write of the file covers the whole range (a write over a bad sector repairs it; a write
// of part of it does not); lift() passes everything on again. A read failed with
// SQLITE_IOERR_SHORT_READ reads nothing and zeroes the whole buffer, as SQLite's own file layer
// zero-fills what a short read did not reach (SQLite then takes the zeros for the file's).
// Connections opened through it must be closed before it goes. The controls may be set
// from any thread.
//
// failReadsThroughWaits(waits, code): a device's outage of a moment, on the clock of the
// read-again waits (platform/foundation/ReadAgain.h), which a test program installs as 0 so that
// no time passes: every read of any file answers the code until `waits` more of them have passed.
//
// Sweeps: operations(kind) counts the writes, syncs, reads and truncations of every file
// since the VFS was made (the shared memory of a log's index is no file operation);
// failNth(kind, n, code, persistence) makes the n-th operation of that kind from the call on
// (1: the next one) answer the code and do nothing, and, FromThenOn, every later one of the
// kind as well, until lift(). A test runs a storage path once to count its operations, then
// again with each of them failing in turn. With the code kKillProcess the process dies there
// by SIGKILL instead, the operation not done: what a kill between two of them leaves (for a
// child process of the test).

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

struct sqlite3_vfs;

namespace vedtest {

class ScopedFaultySqliteVfs {
public:
    ScopedFaultySqliteVfs();
    ~ScopedFaultySqliteVfs();
    ScopedFaultySqliteVfs(const ScopedFaultySqliteVfs&) = delete;
    ScopedFaultySqliteVfs& operator=(const ScopedFaultySqliteVfs&) = delete;

    enum class Operation { Write, Sync, Read, Truncate };
    enum class Persistence { Once, FromThenOn };
    static constexpr int kKillProcess = -1;
    static constexpr std::array<Operation, 4> kOperations = {Operation::Write, Operation::Sync, Operation::Read,
                                                             Operation::Truncate};
    static const char* nameOf(Operation operation);

    void failWrites(int code) { writeFailure_ = code; }
    void failSyncs(int code) { syncFailure_ = code; }
    void failReads(int code) { readFailure_ = code; }
    void failShmMaps(int code) { shmMapFailure_ = code; }
    void failReadsThroughWaits(int64_t waits, int code);
    // False, nothing set, when no file is at `path`. One file at a time: a later call replaces it.
    [[nodiscard]] bool failReadsOf(const std::string& path, int code);
    [[nodiscard]] bool failReadsOf(const std::string& path, int code, int64_t from, int64_t to);
    void failNth(Operation operation, int64_t nth, int code, Persistence persistence);
    void lift();
    int64_t operations(Operation operation) const { return slot(operation).count; }

    // Read by the VFS's file methods. 0: pass on; otherwise the code to answer.
    std::atomic<int> writeFailure_{0};
    std::atomic<int> syncFailure_{0};
    std::atomic<int> readFailure_{0};
    std::atomic<int> shmMapFailure_{0};
    // failReadsThroughWaits's code and the count of read-again waits at which the outage ends.
    std::atomic<int> outageFailure_{0};
    std::atomic<int64_t> outageEndsAtWait_{0};
    // failReadsOf's file (its device and inode, as the VFS's files note them at their open) and code.
    std::atomic<uint64_t> failingDevice_{0};
    std::atomic<uint64_t> failingInode_{0};
    std::atomic<int> failingFileReads_{0};
    std::atomic<int64_t> failingFrom_{0};
    std::atomic<int64_t> failingTo_{0};
    // Counts the operation and answers the code it is to fail with (0: pass on).
    int scheduledFailure(Operation operation);
    // The outage's code while it lasts, else 0.
    int outageFailureNow() const;

private:
    struct Slot {
        std::atomic<int64_t> count{0};
        // The count at which failing begins (0: never), the code, and whether it goes on.
        std::atomic<int64_t> failAt{0};
        std::atomic<int> code{0};
        std::atomic<bool> persistent{false};
    };
    Slot& slot(Operation operation) { return slots_[size_t(operation)]; }
    const Slot& slot(Operation operation) const { return slots_[size_t(operation)]; }

    std::array<Slot, kOperations.size()> slots_;
    sqlite3_vfs* vfs_;
    sqlite3_vfs* previousDefault_;
};

}  // namespace vedtest
