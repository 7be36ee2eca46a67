#include "platform/sqlite/LogCut.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <vector>

#include "platform/foundation/CocoaErrors.h"
#include "platform/foundation/FileManager.h"
#include "platform/sqlite/LayerFile.h"
#include "platform/sqlite/Library.h"
#include "platform/sqlite/LogRecovery.h"

namespace sqlite {
namespace {

constexpr int kCopyStretch = 64 * 1024;

// Copies the first `bytes` of the log to `copyPath`, synced; false (the copy removed) when a read,
// write or sync failed.
bool copyReadableBytes(const std::string& logPath, const std::string& copyPath, int64_t bytes) {
    (void)::unlink(copyPath.c_str());  // a stale copy a kill left
    bool copied = false;
    {
        const LayerFile log(logPath, SQLITE_OPEN_WAL);
        const LayerFile copy(copyPath, SQLITE_OPEN_WAL, LayerFile::Access::Create);
        std::vector<unsigned char> buffer(kCopyStretch);
        copied = log.isOpen() && copy.isOpen();
        for (int64_t at = 0; copied && at < bytes; at += kCopyStretch) {
            const int amount = int(std::min<int64_t>(kCopyStretch, bytes - at));
            copied = log.readAt(buffer.data(), amount, at) == SQLITE_OK &&
                     copy.writeAt(buffer.data(), amount, at) == SQLITE_OK;
        }
        copied = copied && copy.sync() == SQLITE_OK;
    }
    if (!copied) (void)::unlink(copyPath.c_str());
    return copied;
}

// Gives the log a second name aside, the first of moveDamagedFileAside's names that is free.
std::optional<std::string> linkAside(const std::string& logPath) {
    for (const auto& name : foundation::FileManager::damagedCopyNames(logPath)) {
        if (::link(logPath.c_str(), name.c_str()) == 0) return name;
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

void removeIndex(const std::string& databasePath) {
    if (foundation::FileManager::fileExistsAtPath(databasePath + "-shm")) {
        (void)foundation::FileManager::removeItemAtPath(databasePath + "-shm", nullptr);
    }
}

}  // namespace

void removeUnfinishedCut(const std::string& databasePath) { (void)::unlink((databasePath + "-wal.readable").c_str()); }

std::optional<LogGoes> cutLogAt(const std::string& databasePath, int64_t readableBytes, LogFrames frames,
                                const BeforeLogGoes& beforeItGoes, foundation::Error* error) {
    prepareLibrary();  // the file layer is the library's
    const std::string logPath = databasePath + "-wal";
    const std::string copyPath = logPath + ".readable";
    if (readableBytes > 0 && copyReadableBytes(logPath, copyPath, readableBytes)) {
        const int64_t kept = framesUpToLastCommit(copyPath);
        const auto aside = kept > 0 ? linkAside(logPath) : std::nullopt;
        if (aside) {
            // Refused, the log stays as it was: its second name and the copy go.
            if (!beforeItGoes || beforeItGoes(LogGoes::Cut, std::max<int64_t>(frames.committed - kept, 0), error)) {
                removeIndex(databasePath);
                if (::rename(copyPath.c_str(), logPath.c_str()) == 0) return LogGoes::Cut;
                if (error) *error = foundation::fileError(foundation::FileAccess::Write, errno, logPath);
            }
            (void)::unlink(aside->c_str());
            (void)::unlink(copyPath.c_str());
            return std::nullopt;
        }
        (void)::unlink(copyPath.c_str());
    }
    // Nothing of it can be kept: it goes whole.
    if (!setLogAside(databasePath, std::max<int64_t>(frames.committed - frames.inFile, 0), beforeItGoes, error)) {
        return std::nullopt;
    }
    return LogGoes::Whole;
}

bool setLogAside(const std::string& databasePath, int64_t framesLost, const BeforeLogGoes& beforeItGoes,
                 foundation::Error* error) {
    if (beforeItGoes && !beforeItGoes(LogGoes::Whole, framesLost, error)) return false;
    if (!foundation::FileManager::moveDamagedFileAside(databasePath + "-wal", {}, error)) return false;
    removeIndex(databasePath);
    return true;
}

}  // namespace sqlite
