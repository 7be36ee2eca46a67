#pragma once
// A sweep of disk faults over one storage path, as SQLite's own fault tests run theirs: the
// path runs once on a sound disk to count its file operations of each kind, then once more
// for each of them failing in turn (the first write, the second write, ... the first sync,
// ...), once and from then on. Before every run `prepare` sets the files up anew on a sound
// disk; after it the fault is lifted and `check` looks at what the path left, for that fault.
// A failing read answers SQLITE_IOERR_READ, or in turn each of `readCodes` where given (the Unix
// layer answers EIO with SQLITE_IOERR_CORRUPTFS, which reaches the caller as SQLITE_CORRUPT).
//
// The VFS must be installed before `prepare` opens anything, and every connection the path
// uses must be opened through it. Main thread; the path may use other threads meanwhile.

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "testing/FaultySqliteVfs.h"

namespace vedtest {

struct InjectedFault {
    ScopedFaultySqliteVfs::Operation operation;
    int64_t nth;
    ScopedFaultySqliteVfs::Persistence persistence;
    int code;

    std::string description() const {
        return std::string(ScopedFaultySqliteVfs::nameOf(operation)) + " " + std::to_string(nth) +
               (persistence == ScopedFaultySqliteVfs::Persistence::Once ? " once" : " from then on") + ", code " +
               std::to_string(code);
    }
};

// The code a failing operation of each kind answers, as the disk's own error would come.
inline int faultCodeOf(ScopedFaultySqliteVfs::Operation operation) {
    switch (operation) {
        case ScopedFaultySqliteVfs::Operation::Write: return SQLITE_IOERR_WRITE;
        case ScopedFaultySqliteVfs::Operation::Sync: return SQLITE_IOERR_FSYNC;
        case ScopedFaultySqliteVfs::Operation::Read: return SQLITE_IOERR_READ;
        case ScopedFaultySqliteVfs::Operation::Truncate: return SQLITE_IOERR_TRUNCATE;
    }
    return SQLITE_IOERR;
}

// Answers the number of faulty runs made (0 when the path does no file operation at all).
inline int64_t sweepFaults(ScopedFaultySqliteVfs& vfs, const std::function<void()>& prepare,
                           const std::function<void()>& path, const std::function<void(const InjectedFault&)>& check,
                           const std::vector<int>& readCodes = {SQLITE_IOERR_READ}) {
    using Operation = ScopedFaultySqliteVfs::Operation;
    using Persistence = ScopedFaultySqliteVfs::Persistence;
    vfs.lift();
    prepare();
    int64_t counted[ScopedFaultySqliteVfs::kOperations.size()];
    for (Operation operation : ScopedFaultySqliteVfs::kOperations) {
        counted[size_t(operation)] = vfs.operations(operation);
    }
    path();
    for (Operation operation : ScopedFaultySqliteVfs::kOperations) {
        counted[size_t(operation)] = vfs.operations(operation) - counted[size_t(operation)];
    }
    int64_t runs = 0;
    for (Operation operation : ScopedFaultySqliteVfs::kOperations) {
        const std::vector<int> codes = operation == Operation::Read ? readCodes : std::vector{faultCodeOf(operation)};
        for (int64_t nth = 1; nth <= counted[size_t(operation)]; ++nth) {
            for (Persistence persistence : {Persistence::Once, Persistence::FromThenOn}) {
                for (const int code : codes) {
                    const InjectedFault fault{operation, nth, persistence, code};
                    vfs.lift();
                    prepare();
                    vfs.failNth(operation, nth, fault.code, persistence);
                    path();
                    vfs.lift();
                    check(fault);
                    ++runs;
                }
            }
        }
    }
    return runs;
}

}  // namespace vedtest
