// Purchase de-duplication: of the purchases the payment queue reports, only those whose
// fingerprint the database has not recorded go on to be reported.

#include "measurement/engine/DAVInAppPurchaseTransactionReporter.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/foundation/DAVError.h"
#include "platform/dispatch/Queue.h"

// The block holds the engine strongly, so filtering finishes even if the caller lets go of it. The
// answer is delivered on a global queue, which keeps a slow callback from holding up the worker
// queue. Without a callback nothing is scheduled, and so no fingerprint is recorded either.
void DAVMeasurement::filterPurchaseTransactions(storekit::SKPaymentTransactions transactions,
                                                PurchaseTransactionsCallback callback) {
    if (!callback) return;
    auto self = std::static_pointer_cast<DAVMeasurement>(shared_from_this());
    scheduler_->scheduleOnWorkerQueueBlockID("DAVMeasurement:4196", [self, transactions = std::move(transactions),
                                                                     callback = std::move(callback)]() mutable {
        auto kept = self->filteredPurchaseTransactionsOnWorkerQueue(transactions);
        dispatch::globalQueue(dispatch::Priority::Default)
            ->async([kept = std::move(kept), callback = std::move(callback)] { callback(kept); });
    });
}

// Checking also records: a fingerprint that passes as new is a duplicate the next time, so run
// this once per reported batch. With de-duplication off the list comes back whole, including
// transactions in other states than Purchased.
storekit::SKPaymentTransactions DAVMeasurement::filteredPurchaseTransactionsOnWorkerQueue(
    const storekit::SKPaymentTransactions& transactions) {
    worker_.assertCurrent();
    if (!DAVMeasurement::remoteConfig()->dedupePurchasesEnabled()) return transactions;
    auto monitor = DAVMeasurement::monitor();
    auto purchases = parts_.purchases();
    storekit::SKPaymentTransactions kept;
    for (const auto& transaction : transactions) {
        if (!transaction || transaction->transactionState != storekit::SKPaymentTransactionState::Purchased) continue;
        const foundation::Value productID(transaction->payment.productIdentifier);
        const auto fingerprint = DAVInAppPurchaseTransactionReporter::transactionFingerprint(*transaction);
        // Without a fingerprint there is nothing to compare, so the purchase is kept and the table
        // is not touched.
        if (!fingerprint || fingerprint->empty()) {
            monitor->logWithLevel(1, 23139,
                                  "Purchase has nil or empty fingerprint. Purchase will not be checked for duplicates. "
                                  "Product ID",
                                  productID);
            kept.push_back(transaction);
            continue;
        }
        foundation::Error error;
        // Three outcomes: true is a new purchase, false a duplicate, and empty means the check
        // could not be made. A missing table leaves it empty with an error set, so it takes the
        // same path below as a failed insert.
        std::optional<bool> isNew;
        if (purchases) {
            isNew = purchases->insertIfNotDuplicatePurchaseFingerprint(*fingerprint, &error);
        } else {
            DAVSetError(&error, 2, "Database not open");
        }
        if (isNew && !*isNew) {
            monitor->logWithLevel(4, 23141, "Purchase is a duplicate and will not be reported. Product ID", productID);
            continue;
        }
        if (!isNew) {
            // A purchase that cannot be checked is reported rather than lost.
            monitor->logWithLevel(1, 23140,
                                  "Failed to save purchase fingerprint. Purchase will not be checked for duplicates. "
                                  "Product ID, error",
                                  productID, DAVErrorObject(error));
        }
        kept.push_back(transaction);
    }
    return kept;
}
