// The fingerprints of the purchases already reported, the newest ones kept.

#include "measurement/database/DAVPurchasesTable.h"

// Looks, inserts, then trims. In the trim, LIMIT -1 means no limit and OFFSET skips the newest
// rows: with a maximum of 3 and rowids 1 to 4, only rowid 1 is selected and deleted.
std::optional<bool> DAVPurchasesTable::insertIfNotDuplicatePurchaseFingerprint(const std::string& fingerprint,
                                                                               foundation::Error* error) {
    database_.queueChecker().assertCurrent();
    if (fingerprint.empty()) return false;
    DAVSqliteStore* store = database_.openStore(error);
    if (!store) return std::nullopt;
    // EXISTS yields 0 or 1 even on an empty table, so no answer means the query failed.
    auto exists =
        store->numberForQuery("SELECT EXISTS (SELECT 1 FROM purchase_transactions WHERE fingerprint = ? LIMIT 1)",
                              {foundation::Value(fingerprint)}, error);
    if (!exists) return std::nullopt;
    // A known fingerprint is not written again, so it keeps its rowid and its place in the order
    // of trimming.
    if (exists->boolValue()) return false;
    if (!store->upsertRecord({{"fingerprint", foundation::Value(fingerprint)}}, kDAVPurchaseTransactionsTableName,
                             error)) {
        return std::nullopt;
    }
    // Rowids grow with each insertion, so everything past the newest ones goes.
    auto deleted = store->deleteRecordsFromTableWithName(
        kDAVPurchaseTransactionsTableName,
        "rowid IN (SELECT rowid FROM purchase_transactions ORDER BY rowid DESC LIMIT -1 OFFSET ?)",
        {foundation::Value(kDAVDatabasePurchaseTransactionsMaxCount)}, error);
    if (!deleted) return std::nullopt;
    return true;
}
