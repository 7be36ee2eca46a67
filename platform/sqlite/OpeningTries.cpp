#include "platform/sqlite/OpeningTries.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/ReadAgain.h"
#include "platform/sqlite/LayerFile.h"
#include "platform/sqlite/Library.h"
#include "platform/sqlite/LogRecovery.h"

namespace sqlite {
namespace {

constexpr int kReadStretch = 64 * 1024;

// A read's answer that tells of the disk: an I/O error other than no memory. A short read is
// the end of the file, and busy, locked or memory answers say nothing of its bytes.
bool isReadError(int code) {
    return (code & 0xff) == SQLITE_IOERR && code != SQLITE_IOERR_SHORT_READ && code != SQLITE_IOERR_NOMEM;
}

// Which read of the file keeps failing, when one does: every byte is read, a stretch that fails
// read once more. Nothing for a file that reads through, is not there, is no regular file or
// cannot be opened (a failure that says nothing of its bytes).
std::optional<std::string> readKeepsFailing(const std::string& path, int kind) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
    const LayerFile file(path, kind);
    const auto size = file.size();
    if (!size) return std::nullopt;
    std::vector<unsigned char> buffer(kReadStretch);
    for (int64_t at = 0; at < *size; at += kReadStretch) {
        const int amount = int(std::min<int64_t>(kReadStretch, *size - at));
        int result = file.readAt(buffer.data(), amount, at);
        if (isReadError(result)) result = file.readAt(buffer.data(), amount, at);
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

TriesOutcome openWithTries(const std::string& path, const OpeningTries& tries) {
    TryVerdict verdict = TryVerdict::Failed;
    for (int attempt = 1; attempt <= foundation::kReadTries; ++attempt) {
        foundation::waitBeforeReadTry(attempt);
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
