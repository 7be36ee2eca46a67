#include "platform/sqlite/OpeningTries.h"

#include <sqlite3.h>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/ReadAgain.h"
#include "platform/sqlite/Library.h"
#include "platform/sqlite/LogRecovery.h"
#include "platform/sqlite/LogRest.h"
#include "platform/sqlite/OpeningVerdicts.h"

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

// The tries as a failed read is read again; the first that opens or ends busy ends them.
TryVerdict tryToOpen(const OpeningTries& tries) {
    TryVerdict verdict = TryVerdict::Failed;
    for (int attempt = 1; attempt <= foundation::kReadTries; ++attempt) {
        foundation::waitBeforeReadTry(attempt);
        verdict = tries.open();
        if (verdict == TryVerdict::Opened || verdict == TryVerdict::Busy) break;
    }
    return verdict;
}

// No read of the store's files succeeded: the device fails, not a spot of a file, and may be back
// in a moment. The opening is tried again after each of kReadTries waits; Failed, keeping the file,
// when none opens.
TriesOutcome waitForTheDevice(const OpeningTries& tries, std::string reason) {
    for (int attempt = 1; attempt <= foundation::kReadTries; ++attempt) {
        foundation::waitToReadAgain();
        const TryVerdict verdict = tries.open();
        if (verdict == TryVerdict::Opened) return {OpenDecision::Opened, {}};
        if (verdict == TryVerdict::Busy) break;
    }
    return {OpenDecision::Failed, std::move(reason)};
}

// What the files read like once every try failed.
OpeningFacts readTheFiles(const std::string& path, bool logWentAlready, const std::optional<LogIndex>& index) {
    prepareLibrary();  // the file layer is the library's
    const std::string logPath = path + "-wal";
    OpeningFacts facts;
    facts.logWentAlready = logWentAlready;
    facts.database = readThrough(path, SQLITE_OPEN_MAIN_DB);
    if (facts.database.keepsFailing() && facts.database.anyRead) return facts;
    facts.log = readThrough(logPath, SQLITE_OPEN_WAL);
    // One file none of whose reads succeeded beside another whose reads do is read again: an outage
    // of the device may have ended meanwhile, and a device fails every file's reads.
    if (facts.database.keepsFailing() && facts.log.anyRead) facts.database = readThrough(path, SQLITE_OPEN_MAIN_DB);
    if (facts.database.keepsFailing() || !facts.log.keepsFailing() || logWentAlready) return facts;
    if (!facts.log.anyRead) {
        facts.databaseReadsAfterLog = firstSectorReads(path, SQLITE_OPEN_MAIN_DB);
        if (facts.databaseReadsAfterLog) facts.log = readThrough(logPath, SQLITE_OPEN_WAL);
    }
    if (facts.log.keepsFailing()) {
        facts.copied = logCopiedIntoFile(path, facts.log.anyRead ? *facts.log.failingAt : 0, index);
    }
    return facts;
}

TriesOutcome decide(const std::string& path, const OpeningTries& tries, bool logWentAlready,
                    const std::optional<LogIndex>& index);

// The log goes aside as the verdict says (cut, or whole), said first; then the same tries again.
TriesOutcome setTheLogAside(const std::string& path, const OpeningTries& tries, const OpeningFacts& facts,
                            Verdict verdict, const std::optional<LogIndex>& index) {
    LogAside aside;
    aside.reason = facts.log.describe(path + "-wal");
    aside.fileHoldsIt = verdict == Verdict::LogTheFileHolds || verdict == Verdict::LogRestIntoFile;
    const LogCopied& copied = *facts.copied;
    aside.fileMayHoldThem = !aside.fileHoldsIt && !copied.notInFile().has_value();
    const int64_t committed = copied.committed.value_or(framesInLog(path));
    const LogFrames frames{committed, committed - copied.notInFile().value_or(committed)};
    const auto said = [&](LogGoes how, int64_t framesLost, foundation::Error* refusal) {
        aside.how = how;
        aside.framesLost = framesLost;
        return !tries.logGoesAside || tries.logGoesAside(aside, refusal);
    };
    foundation::Error error;
    if (verdict == Verdict::LogRestIntoFile) {
        // The tries made the index anew; kept first, it tells the next opening what it told this one
        // where the copy fails or a kill ends it. Where it cannot be kept, the copy may still end.
        (void)keepLogIndex(path, *index);
        if (!copyRestOfLog(path, *index, &error)) {
            return {
                OpenDecision::Failed,
                foundation::format("%@; the frames a checkpoint had not copied could not be copied into the file: %@",
                                   aside.reason, error)};
        }
    }
    const int64_t lostWhole = aside.fileHoldsIt ? 0 : std::max<int64_t>(frames.committed - frames.inFile, 0);
    const bool went = verdict == Verdict::BadSpotInLog
                          ? cutLogAt(path, *facts.log.failingAt, frames, said, &error).has_value()
                          : setLogAside(path, lostWhole, said, &error);
    if (!went) {
        return {OpenDecision::Failed, foundation::format("%@; it could not be moved aside: %@", aside.reason, error)};
    }
    forgetKeptLogIndex(path);
    auto again = decide(path, tries, true, std::nullopt);
    if (again.decision == OpenDecision::Opened) return {OpenDecision::OpenedWithoutLog, aside.reason, true};
    again.logWentAside = true;
    return again;
}

// The tries, the files read through and what they come to (OpeningVerdicts.h); `logWentAlready`
// once this opening cut the log or set it aside; `index` the log's as the last writer left it.
TriesOutcome decide(const std::string& path, const OpeningTries& tries, bool logWentAlready,
                    const std::optional<LogIndex>& index) {
    const TryVerdict tried = tryToOpen(tries);
    if (tried == TryVerdict::Opened) return {OpenDecision::Opened, {}};
    OpeningFacts facts;
    // It was waited on already: another process holds the file, and no read failed.
    facts.busy = tried == TryVerdict::Busy;
    if (!facts.busy) facts = readTheFiles(path, logWentAlready, index);
    const Verdict verdict = judge(facts);
    switch (verdict) {
        case Verdict::BusyFile: return {OpenDecision::Failed, {}};
        case Verdict::ReadErrorOnce: return {decisionFor(tryToOpen(tries)), {}};
        case Verdict::BadSpotInFile: return {OpenDecision::Unreadable, facts.database.describe(path)};
        case Verdict::FailingDevice:
            return waitForTheDevice(tries, facts.database.keepsFailing() ? facts.database.describe(path)
                                                                         : facts.log.describe(path + "-wal"));
        case Verdict::BadSpotInLog:
        case Verdict::LogTheFileHolds:
        case Verdict::LogRestIntoFile:
        case Verdict::UnreadableLog: break;
    }
    return setTheLogAside(path, tries, facts, verdict, index);
}

}  // namespace

TriesOutcome openWithTries(const std::string& path, const OpeningTries& tries) {
    removeUnfinishedCut(path);
    if (!foundation::FileManager::fileExistsAtPath(path + "-wal")) forgetKeptLogIndex(path);
    // Read before the first try: its connection empties the index.
    return decide(path, tries, false, readLogIndex(path));
}

}  // namespace sqlite
