#pragma once
// DAVInAppPurchaseTransactionReporter: reports the purchases the engine's filter let
// through as events. The purchase-reporting library registers its reporter at load; until
// one is registered, sharedInstance() answers an inert reporter that drops them.
// Registration and sharedInstance() are safe from any thread.

#include <memory>

#include "platform/storekit/SKPaymentQueue.h"

class DAVInAppPurchaseTransactionReporter {
public:
    virtual ~DAVInAppPurchaseTransactionReporter() = default;

    // paymentQueue:updatedFilteredTransactions: any thread; returns at once.
    virtual void paymentQueue(const std::shared_ptr<storekit::SKPaymentQueue>& queue,
                              const storekit::SKPaymentTransactions& filteredTransactions);

    // The registered reporter, else the inert one.
    static std::shared_ptr<DAVInAppPurchaseTransactionReporter> sharedInstance();
};

// Installs the reporter (null brings back the inert one) and answers the one it replaces.
std::shared_ptr<DAVInAppPurchaseTransactionReporter> DAVRegisterInAppPurchaseTransactionReporter(
    std::shared_ptr<DAVInAppPurchaseTransactionReporter> reporter);
