/*
 * Turns the gathered facts into one verdict through an ordered chain of tests: the first that
 * holds wins, so each later line relies on the earlier ones having failed.
 */
#include "platform/sqlite/OpeningVerdicts.h"

namespace sqlite {

Verdict judge(const OpeningFacts& facts) {
    if (facts.busy) return Verdict::BusyFile;
    if (facts.database.keepsFailing()) {
        return facts.database.anyRead || facts.log.anyRead ? Verdict::BadSpotInFile : Verdict::FailingDevice;
    }
    if (!facts.log.keepsFailing()) return Verdict::ReadErrorOnce;
    if (facts.logWentAlready) return Verdict::FailingDevice;
    if (!facts.log.anyRead && !facts.databaseReadsAfterLog) return Verdict::FailingDevice;
    if (facts.copied && facts.copied->fileHoldsAll()) return Verdict::LogTheFileHolds;
    if (facts.copied && facts.copied->restFillsTheFile()) return Verdict::LogRestIntoFile;
    // Without `copied` nothing shows whether a cut would roll back, so the log goes whole.
    if (!facts.log.anyRead || !facts.copied || facts.copied->cutRollsBack()) return Verdict::UnreadableLog;
    return Verdict::BadSpotInLog;
}

}  // namespace sqlite
