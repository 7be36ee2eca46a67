#pragma once
// DAVPurchasesTable: the fingerprints of the purchases already reported
// (purchase_transactions), the newest kDAVDatabasePurchaseTransactionsMaxCount kept, over the
// measurement database's connection. Errors are DAVDatabase's (kDAVErrorDomain; code 2
// "Database not open" after a failed reset).
//
// Threads: the database's (DAVDatabase.h), which must outlive the table; it keeps no state of
// its own.

#include <optional>
#include <string>

#include "measurement/database/DAVDatabase.h"

class DAVPurchasesTable {
public:
    explicit DAVPurchasesTable(DAVDatabase& database) : database_(database) {}

    // YES when the fingerprint was new and is now stored (the oldest beyond the limit go), NO
    // for an empty or known one, nothing when a statement failed.
    std::optional<bool> insertIfNotDuplicatePurchaseFingerprint(const std::string& fingerprint,
                                                                foundation::Error* error);

private:
    DAVDatabase& database_;
};
