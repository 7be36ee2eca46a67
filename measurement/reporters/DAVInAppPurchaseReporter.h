#pragma once
// The purchase reporter, registered at load as the engine's DAVInAppPurchaseTransactionReporter
// (with DAVInAppPurchaseTransactionFingerprint as the engine's transaction fingerprint):
// every purchased transaction the engine's filter lets through becomes an internal event of
// origin "auto" through the analytics layer: "_iap", or "_iapx" for a restore or repurchase
// (with "sandbox" 1 when the receipt is a sandbox receipt). The parameters are
// DAVInAppPurchaseEventParameters.h's.
//
// paymentQueue (updatedFilteredTransactions): any thread; returns at once. Keeps the
// purchased transactions (state 1) with a product identifier; none: nothing. When every
// product is cached, reportTransactionsFromArray runs with them on the default-priority
// global queue; else the cache asks the store for the missing ones, answering on that queue:
// with no error or at least one product the batch is reported, else 21027 and nothing.
//
// reportTransactionsFromArray: global queue. Reads the receipt (the file at
// DAVAEU::appStoreRURL) once for the batch, then builds and logs each transaction's event;
// a transaction whose product is not cached is dropped (40000), as is one whose parameters
// are incomplete (silently). Two batches may run at the same time.
//
// DAVInAppPurchaseTransactionFingerprint: the purchase de-duplication's fingerprint, the
// MD5 text of the transaction identifier. None for no transaction (21014), one not purchased
// (silently), or an identifier that is missing (21015), empty (21016) or made only of "0"
// and "-" (21017); these log the transaction error's code (0 without one).

#include <memory>
#include <optional>
#include <string>

#include "measurement/engine/DAVInAppPurchaseTransactionReporter.h"

class DAVInAppPurchaseReporter : public DAVInAppPurchaseTransactionReporter,
                                 public std::enable_shared_from_this<DAVInAppPurchaseReporter> {
public:
    void paymentQueue(const std::shared_ptr<storekit::SKPaymentQueue>& queue,
                      const storekit::SKPaymentTransactions& filteredTransactions) override;
    void reportTransactionsFromArray(const storekit::SKPaymentTransactions& transactions);
};

std::optional<std::string> DAVInAppPurchaseTransactionFingerprint(const storekit::SKPaymentTransaction* transaction);
