// The analytics layer's purchases: the shared instance as the payment queue's observer, and
// the hand-off through the gate and the engine's filter to the purchase reporter.

#include "measurement/analytics/DAVAnalytics.h"
#include "measurement/analytics/DAVAnalyticsState.h"
#include "measurement/engine/DAVInAppPurchaseTransactionReporter.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/foundation/DAVAEU.h"

// The payment queue is given this object's address, so the observer is taken off before the object
// goes away and cannot be called afterwards.
DAVAnalytics::~DAVAnalytics() { storekit::SKPaymentQueue::defaultQueue()->removeTransactionObserver(this); }

void DAVAnalytics::paymentQueue(const std::shared_ptr<storekit::SKPaymentQueue>& queue,
                                const storekit::SKPaymentTransactions& transactions) {
    paymentQueueUpdatedTransactions(queue, transactions);
}

void DAVAnalytics::paymentQueueUpdatedTransactions(const std::shared_ptr<storekit::SKPaymentQueue>& queue,
                                                   const storekit::SKPaymentTransactions& transactions) {
    if (!DAVAEU::isOSSupported()) return;
    queueOperationWithBlock([queue, transactions] {
        // Tested when the block runs, not when the transactions arrive, so the state at that
        // moment counts. Transactions that find collection disabled or no engine are dropped here.
        if (!DAVAnalyticsSharedState().enabled || !DAVMeasurement::hasSharedInstance()) return;
        auto engine = DAVMeasurement::sharedInstance();
        if (!engine) return;
        // The reporter sees only what the engine's filter hands to the callback. The callback
        // holds the payment queue by shared pointer, so it stays alive until the filter is done.
        engine->filterPurchaseTransactions(transactions, [queue](storekit::SKPaymentTransactions filtered) {
            DAVInAppPurchaseTransactionReporter::sharedInstance()->paymentQueue(queue, filtered);
        });
    });
}
