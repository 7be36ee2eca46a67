#include "platform/sqlite/OpeningTries.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Format.h"
#include "platform/sqlite/Library.h"
#include "platform/sqlite/LogRecovery.h"

namespace sqlite {
namespace {

constexpr int kReadStretch = 64 * 1024;

constinit foundation::TestSeam<std::chrono::milliseconds> retryWaitSeam;

// A read's answer that tells of the disk: an I/O error other than no memory. A short read is
// the end of the file, and busy, locked or memory answers say nothing of its bytes.
bool isReadError(int code) {
    return (code & 0xff) == SQLITE_IOERR && code != SQLITE_IOERR_SHORT_READ && code != SQLITE_IOERR_NOMEM;
}

// The file opened to read through the process's default SQLite file layer, closed with it. The
// layer's own close keeps the process's locks on a file another connection holds.
class LayerFile {
public:
    LayerFile(const std::string& path, int kind) : vfs_(sqlite3_vfs_find(nullptr)) {
        if (!vfs_) return;
        storage_.assign(size_t(vfs_->szOsFile), 0);
        auto* file = reinterpret_cast<sqlite3_file*>(storage_.data());
        int outFlags = 0;
        const int result = vfs_->xOpen(vfs_, path.c_str(), file, SQLITE_OPEN_READONLY | kind, &outFlags);
        if (file->pMethods) file_ = file;
        if (result != SQLITE_OK) close();
    }
    ~LayerFile() { close(); }
    LayerFile(const LayerFile&) = delete;
    LayerFile& operator=(const LayerFile&) = delete;

    sqlite3_file* get() const { return file_; }

private:
    void close() {
        if (file_) file_->pMethods->xClose(file_);
        file_ = nullptr;
    }

    sqlite3_vfs* vfs_;
    std::vector<unsigned char> storage_;  // the layer's file object, of the size it asks for
    sqlite3_file* file_ = nullptr;
};

// Which read of the file keeps failing, when one does: every byte is read, a stretch that fails
// read once more. Nothing for a file that reads through, is not there, is no regular file or
// cannot be opened (a failure that says nothing of its bytes).
std::optional<std::string> readKeepsFailing(const std::string& path, int kind) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    const LayerFile opened(path, kind);
    sqlite3_file* file = opened.get();
    sqlite3_int64 size = 0;
    if (!file || file->pMethods->xFileSize(file, &size) != SQLITE_OK) return std::nullopt;
    std::vector<unsigned char> buffer(kReadStretch);
    for (sqlite3_int64 at = 0; at < size; at += kReadStretch) {
        const int amount = int(std::min<sqlite3_int64>(kReadStretch, size - at));
        int result = file->pMethods->xRead(file, buffer.data(), amount, at);
        if (isReadError(result)) result = file->pMethods->xRead(file, buffer.data(), amount, at);
        if (isReadError(result)) {
            return foundation::format("a read of %@ at byte %lld keeps failing: %d %s", path,
                                      static_cast<long long>(at), result, sqlite3_errstr(result));
        }
    }
    return std::nullopt;
}

OpenDecision decisionFor(TryVerdict verdict) {
    switch (verdict) {
        case TryVerdict::Opened: return OpenDecision::Opened;
        case TryVerdict::Damaged: return OpenDecision::Damaged;
        case TryVerdict::Refused: return OpenDecision::Refused;
        case TryVerdict::Failed: break;
    }
    return OpenDecision::Failed;
}

}  // namespace

foundation::TestSeam<std::chrono::milliseconds>& openingRetryWaitForTesting() { return retryWaitSeam; }

TriesOutcome openWithTries(const std::string& path, const OpeningTries& tries) {
    TryVerdict verdict = TryVerdict::Failed;
    for (int attempt = 1; attempt <= kOpeningTries; ++attempt) {
        if (attempt == kOpeningTries) std::this_thread::sleep_for(retryWaitSeam.value().value_or(kOpeningRetryWait));
        verdict = tries.open();
        if (verdict == TryVerdict::Opened) return {OpenDecision::Opened, {}};
    }
    prepareLibrary();  // the file layer is the library's
    if (auto unreadable = readKeepsFailing(path, SQLITE_OPEN_MAIN_DB)) {
        return {OpenDecision::Unreadable, std::move(*unreadable)};
    }
    const std::string logPath = path + "-wal";
    auto unreadableLog = readKeepsFailing(logPath, SQLITE_OPEN_WAL);
    if (!unreadableLog) return {decisionFor(verdict), {}};
    if (tries.logGoesAside) tries.logGoesAside(framesInLog(path), *unreadableLog);
    foundation::Error error;
    if (!foundation::FileManager::moveDamagedFileAside(logPath, {}, &error)) {
        return {OpenDecision::Failed, foundation::format("%@; it could not be moved aside: %@", *unreadableLog, error)};
    }
    // An index of the log that went: the next connection would make it anew all the same.
    if (foundation::FileManager::fileExistsAtPath(path + "-shm")) {
        (void)foundation::FileManager::removeItemAtPath(path + "-shm", nullptr);
    }
    verdict = tries.open();
    if (verdict == TryVerdict::Opened) return {OpenDecision::OpenedWithoutLog, std::move(*unreadableLog)};
    return {decisionFor(verdict), {}};
}

}  // namespace sqlite
