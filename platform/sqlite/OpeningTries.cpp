#include "platform/sqlite/OpeningTries.h"

#include <sqlite3.h>

#include "platform/foundation/Format.h"
#include "platform/foundation/ReadAgain.h"
#include "platform/sqlite/Library.h"
#include "platform/sqlite/LogCut.h"
#include "platform/sqlite/ReadThrough.h"

namespace sqlite {
namespace {

OpenDecision decisionFor(TryVerdict verdict) {
    switch (verdict) {
        case TryVerdict::Opened: return OpenDecision::Opened;
        case TryVerdict::Damaged: return OpenDecision::Damaged;
        case TryVerdict::Refused: return OpenDecision::Refused;
        case TryVerdict::Failed:
        case TryVerdict::Busy: break;
    }
    return OpenDecision::Failed;
}

// No read of a file succeeded: the device fails, not a spot of the file, and may be back in a
// moment. The opening is tried again after each of kReadTries waits; Failed, keeping the file, when
// none opens.
TriesOutcome waitForTheDevice(const OpeningTries& tries, std::string reason) {
    for (int attempt = 1; attempt <= foundation::kReadTries; ++attempt) {
        foundation::waitToReadAgain();
        const TryVerdict verdict = tries.open();
        if (verdict == TryVerdict::Opened) return {OpenDecision::Opened, {}};
        if (verdict == TryVerdict::Busy) break;
    }
    return {OpenDecision::Failed, std::move(reason)};
}

// The tries, the read-through and what they come to; `logMayGo` false once the log was cut: its
// copy failing too tells of the device, not of a bad spot.
TriesOutcome decide(const std::string& path, const OpeningTries& tries, bool logMayGo) {
    TryVerdict verdict = TryVerdict::Failed;
    for (int attempt = 1; attempt <= foundation::kReadTries; ++attempt) {
        foundation::waitBeforeReadTry(attempt);
        verdict = tries.open();
        if (verdict == TryVerdict::Opened) return {OpenDecision::Opened, {}};
        // It was waited on already: another process holds the file, and no read failed.
        if (verdict == TryVerdict::Busy) return {OpenDecision::Failed, {}};
    }
    prepareLibrary();  // the file layer is the library's
    const ReadThrough database = readThrough(path, SQLITE_OPEN_MAIN_DB);
    if (database.keepsFailing()) {
        if (!database.anyRead) return waitForTheDevice(tries, database.describe(path));
        return {OpenDecision::Unreadable, database.describe(path)};
    }
    const std::string logPath = path + "-wal";
    const ReadThrough log = readThrough(logPath, SQLITE_OPEN_WAL);
    if (!log.keepsFailing()) {
        // Every byte read: whatever failed the tries may have passed meanwhile.
        verdict = tries.open();
        if (verdict == TryVerdict::Opened) return {OpenDecision::Opened, {}};
        return {decisionFor(verdict), {}};
    }
    std::string reason = log.describe(logPath);
    if (!log.anyRead || !logMayGo) return waitForTheDevice(tries, std::move(reason));
    foundation::Error error;
    const auto said = [&](int64_t frames) {
        if (tries.logGoesAside) tries.logGoesAside(frames, reason);
    };
    if (!cutLogAt(path, *log.failingAt, said, &error)) {
        return {OpenDecision::Failed, foundation::format("%@; it could not be moved aside: %@", reason, error)};
    }
    auto again = decide(path, tries, false);
    if (again.decision == OpenDecision::Opened) return {OpenDecision::OpenedWithoutLog, std::move(reason), true};
    again.logCut = true;
    return again;
}

}  // namespace

TriesOutcome openWithTries(const std::string& path, const OpeningTries& tries) {
    removeUnfinishedCut(path);
    return decide(path, tries, true);
}

}  // namespace sqlite
