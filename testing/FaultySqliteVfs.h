#pragma once
// vedtest::ScopedFaultySqliteVfs: a SQLite VFS over the default one, installed as the
// default for the life of the object, so every connection opened meanwhile goes through
// it. Until told otherwise it passes every call on; failWrites, failSyncs and failReads
// make every later write, sync or read of any file answer the given code
// (SQLITE_IOERR_WRITE, SQLITE_FULL...) and do nothing; lift() passes everything on again.
// Connections opened through it must be closed before it goes. The controls may be set
// from any thread.

#include <atomic>

struct sqlite3_vfs;

namespace vedtest {

class ScopedFaultySqliteVfs {
public:
    ScopedFaultySqliteVfs();
    ~ScopedFaultySqliteVfs();
    ScopedFaultySqliteVfs(const ScopedFaultySqliteVfs&) = delete;
    ScopedFaultySqliteVfs& operator=(const ScopedFaultySqliteVfs&) = delete;

    void failWrites(int code) { writeFailure_ = code; }
    void failSyncs(int code) { syncFailure_ = code; }
    void failReads(int code) { readFailure_ = code; }
    void lift() { writeFailure_ = syncFailure_ = readFailure_ = 0; }

    // Read by the VFS's file methods. 0: pass on; otherwise the code to answer.
    std::atomic<int> writeFailure_{0};
    std::atomic<int> syncFailure_{0};
    std::atomic<int> readFailure_{0};

private:
    sqlite3_vfs* vfs_;
    sqlite3_vfs* previousDefault_;
};

}  // namespace vedtest
