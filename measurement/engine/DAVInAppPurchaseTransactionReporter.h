#pragma once
// DAVInAppPurchaseTransactionReporter: reports the purchases the engine's filter let
// through as events. The purchase-reporting library registers its reporter at load; until
// one is registered, sharedInstance() answers an inert reporter that drops them.
// Registration and sharedInstance() are safe from any thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/storekit/SKPaymentQueue.h"

class DAVInAppPurchaseTransactionReporter {
public:
    virtual ~DAVInAppPurchaseTransactionReporter() = default;

    // paymentQueue:updatedFilteredTransactions: any thread; returns at once.
    virtual void paymentQueue(const std::shared_ptr<storekit::SKPaymentQueue>& queue,
                              const storekit::SKPaymentTransactions& filteredTransactions);

    // The registered reporter, else the inert one.
    static std::shared_ptr<DAVInAppPurchaseTransactionReporter> sharedInstance();

    // The text that tells one purchase from another, for the engine's de-duplication: the
    // registered fingerprint's answer, nothing while none is registered (the engine then
    // reports the purchase unchecked). Any thread.
    static std::optional<std::string> transactionFingerprint(const storekit::SKPaymentTransaction& transaction);
};

using DAVTransactionFingerprintHook = std::function<std::optional<std::string>(const storekit::SKPaymentTransaction&)>;
// Installs the fingerprint (an empty one brings back "none") and answers the one it replaces.
// The purchase-reporting library registers its own at load; tests install one.
DAVTransactionFingerprintHook DAVRegisterTransactionFingerprint(DAVTransactionFingerprintHook hook);

// Installs the reporter (null brings back the inert one) and answers the one it replaces.
std::shared_ptr<DAVInAppPurchaseTransactionReporter> DAVRegisterInAppPurchaseTransactionReporter(
    std::shared_ptr<DAVInAppPurchaseTransactionReporter> reporter);
