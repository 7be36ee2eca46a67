/*
 * Turns purchased transactions into analytics events in two stages. The first filters a batch and
 * makes sure its products have been asked for; the second, on a global queue, reads the receipt
 * once and logs an event for each transaction that yields parameters. Only the transactions travel
 * between the stages: products are looked up again in the shared cache, so a store answer must be
 * merged there before the second stage starts. A static object registers the reporter and its
 * fingerprint function with the engine.
 */
#include "measurement/reporters/DAVInAppPurchaseReporter.h"

#include "measurement/analytics/DAVAnalytics.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/foundation/DAVAEU.h"
#include "measurement/foundation/DAVDigest.h"
#include "measurement/foundation/DAVError.h"
#include "measurement/reporters/DAVInAppPurchaseEventParameters.h"
#include "measurement/reporters/DAVInAppPurchaseProductCache.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/FileManager.h"

namespace {

using foundation::Value;
using storekit::SKPaymentTransactionState;

constexpr const char kPurchaseOrigin[] = "auto";

struct PurchaseReporterRegistrar {
    PurchaseReporterRegistrar() {
        DAVRegisterInAppPurchaseTransactionReporter(std::make_shared<DAVInAppPurchaseReporter>());
        DAVRegisterTransactionFingerprint([](const storekit::SKPaymentTransaction& transaction) {
            return DAVInAppPurchaseTransactionFingerprint(&transaction);
        });
    }
};
// Constructed for its side effect during static initialization, so the registration must not
// depend on globals of other source files being ready. Nothing refers to this object by name; if
// the linker leaves the object file out, no purchase is reported.
const PurchaseReporterRegistrar registeredPurchaseReporter;

Value errorCode(const storekit::SKPaymentTransaction& transaction) {
    return Value(int64_t(transaction.error ? transaction.error->code : 0));
}

}  // namespace

void DAVInAppPurchaseReporter::paymentQueue(const std::shared_ptr<storekit::SKPaymentQueue>&,
                                            const storekit::SKPaymentTransactions& filteredTransactions) {
    auto cache = DAVInAppPurchaseProductCache::sharedInstance();
    storekit::SKPaymentTransactions kept;
    DAVProductIdentifiers missing;
    for (const auto& transaction : filteredTransactions) {
        // The second stage dereferences each transaction without a check and relies on null
        // entries being dropped here.
        if (!transaction || transaction->transactionState != SKPaymentTransactionState::Purchased) continue;
        const std::string productID = transaction->payment.productIdentifier;
        if (productID.empty()) continue;
        kept.push_back(transaction);
        // A product bought several times in the batch is requested once, since the identifiers
        // form a set.
        if (!cache->cachedProductForProductIdentifier(productID)) missing.insert(productID);
    }
    if (kept.empty()) return;
    // The blocks below hold this pointer so that the reporter outlives the store request. It
    // requires the reporter to be owned by a shared_ptr, as the registrar's is.
    auto self = shared_from_this();
    auto queue = dispatch::globalQueue(dispatch::Priority::Default);
    if (missing.empty()) {
        queue->async([self, kept] { self->reportTransactionsFromArray(kept); });
        return;
    }
    cache->requestProductsWithProductIdentifiers(
        std::move(missing), queue, [self, kept](auto products, auto, std::shared_ptr<const foundation::Error> error) {
            // A partial answer is enough: if 2 of 3 missing products arrive along with an error,
            // the batch goes on and the transaction without a product is dropped in the second
            // stage.
            if (!error || (products && !products->empty())) {
                self->reportTransactionsFromArray(kept);
            } else {
                DAVMeasurement::monitor()->logWithLevel(1, 21027, "Cannot request product information. Error",
                                                        DAVErrorObject(*error));
            }
        });
}

void DAVInAppPurchaseReporter::reportTransactionsFromArray(const storekit::SKPaymentTransactions& transactions) {
    std::optional<foundation::Data> receipt;
    // Without a path the receipt stays empty, and events are then built from the product and
    // transaction alone.
    if (auto path = DAVAEU::appStoreRURL()) receipt = foundation::FileManager::contentsAtPath(*path);
    auto cache = DAVInAppPurchaseProductCache::sharedInstance();
    for (const auto& transaction : transactions) {
        // The product may be absent although it was requested: the store may not know it, or
        // another answer may have pushed it out of the cache. The parameter builder then returns
        // none and the transaction is skipped.
        auto product = cache->cachedProductForProductIdentifier(transaction->payment.productIdentifier);
        auto parameters = DAVInAppPurchaseEventParametersFromProductAndTransaction(product, transaction, receipt);
        if (!parameters) continue;
        auto invalid = parameters->find("invalid");
        if (invalid == parameters->end() || invalid->second.longLongValue() != 1) {
            DAVAnalytics::logInternalEventWithOrigin(kPurchaseOrigin, "_iap", *parameters);
            continue;
        }
        // The iterator found above is used again after this insertion, so Dictionary has to keep
        // iterators valid when a key is added.
        if (DAVAEU::isASRS()) (*parameters)["sandbox"] = Value(int64_t(1));
        parameters->erase(invalid);
        DAVAnalytics::logInternalEventWithOrigin(kPurchaseOrigin, "_iapx", *parameters);
    }
}

std::optional<std::string> DAVInAppPurchaseTransactionFingerprint(const storekit::SKPaymentTransaction* transaction) {
    auto monitor = DAVMeasurement::monitor();
    if (!transaction) {
        monitor->logWithLevel(2, 21014, "Transaction is nil");
        return std::nullopt;
    }
    if (transaction->transactionState != SKPaymentTransactionState::Purchased) return std::nullopt;
    const auto& identifier = transaction->transactionIdentifier;
    if (!identifier) {
        monitor->logWithLevel(2, 21015, "Transaction identifier is nil. Code", errorCode(*transaction));
        return std::nullopt;
    }
    if (identifier->empty()) {
        monitor->logWithLevel(2, 21016, "Transaction identifier is empty. Code", errorCode(*transaction));
        return std::nullopt;
    }
    // An empty string would pass this test as well, so the empty check must come first to log its
    // own code. "000-0" is refused, while "1000" is accepted because of its 1.
    if (identifier->find_first_not_of("0-") == std::string::npos) {
        monitor->logWithLevel(2, 21017, "Transaction identifier is only zeroes. Code", errorCode(*transaction));
        return std::nullopt;
    }
    return dav_MD5String(*identifier);
}
