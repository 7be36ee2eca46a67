/*
 * Builds the parameters of a purchase event from a store product and its transaction, or returns
 * none when a required one is missing. The regular price and quantity go in first; with the remote
 * switch on, classified adds marks such as "free_trial" from a stored purchase date or the
 * receipt, and applyDiscountRules then rewrites price and value by those marks, so that order
 * matters. Purchase dates sit in a user-defaults suite reached through one shared pointer, and a
 * date stored by one call steers how later transactions of the same product are classified.
 */
#include "measurement/reporters/DAVInAppPurchaseEventParameters.h"

#include <mutex>

#include "measurement/engine/DAVMeasurement.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/runtime/ClassRegistry.h"

namespace {

using foundation::Dictionary;
using foundation::Value;

// Allocated once and never freed, so it stays valid during static destruction.
const foundation::DecimalNumber& microsPerUnit() {
    static const auto* micros = new foundation::DecimalNumber(foundation::DecimalNumber::fromInt64(1000000));
    return *micros;
}

// Multiplying in decimal turns 4.99 into exactly 4990000, with no binary rounding. Fractions of a
// micro are cut off: 0.0000019 gives 1.
std::optional<int64_t> micros(const foundation::DecimalNumber& amount) {
    return amount.multiplying(microsPerUnit()).truncatedInt64();
}

// A mark counts only as a number; a missing key or another type reads as not set.
bool isOne(const Dictionary& parameters, const char* key) {
    auto found = parameters.find(key);
    return found != parameters.end() && found->second.isNumber() && found->second.longLongValue() == 1;
}

// Sets the amount's micros, or leaves the parameter out when they do not fit.
void setMicros(Dictionary& parameters, const char* key, std::optional<int64_t> amount) {
    if (amount) {
        parameters[key] = Value(*amount);
    } else {
        // Also removes a value set earlier, so an offer price that does not fit cannot leave the
        // regular price standing. The check for required keys then yields no event.
        parameters.erase(key);
    }
}

// Merges a missing identifier with an empty one, so later code has one case to test.
std::string nonEmpty(const std::optional<std::string>& text) { return text.value_or(""); }

// The mutex guards the pointer, not the entries of the store behind it.
struct PurchaseDates {
    dispatch::Mutex mutex;
    std::shared_ptr<DAVUserDefaults> store GUARDED_BY(mutex);
};

PurchaseDates& purchaseDates() {
    static foundation::NeverDestroyed<PurchaseDates> shared;
    return *shared;
}

void storePurchaseDate(const std::string& productID, const std::optional<foundation::Date>& date) {
    auto store = DAVInAppPurchaseCachedPurchaseDateByProductID();
    store->setObject(date ? std::optional<Value>(Value(*date)) : std::nullopt, productID);
    store->synchronize();
}

// What classification reads of the transaction.
struct TransactionFacts {
    std::string productID;
    std::string transactionID;
    std::string originalTransactionID;
    std::optional<foundation::Date> date;

    // Needs both IDs: "12" with original "7" is a repurchase, while "12" with no original is not.
    bool isRepurchase() const {
        return !transactionID.empty() && !originalTransactionID.empty() && transactionID != originalTransactionID;
    }
};

// The first in-app record of the product at or after the offset, with where it starts.
std::optional<std::pair<DAVInAppPurchaseItem, size_t>> findRecord(DAVBytes receipt, const std::string& productID,
                                                                  size_t from) {
    // Tries a parse at each byte, as the position of a record is not known beforehand. The offset
    // is returned so that a caller can continue one past it; a start at or beyond the end finds
    // nothing.
    for (size_t offset = from; offset < receipt.size(); ++offset) {
        if (auto item = DAVParseInAppPurchaseItemFromData(receipt, long(offset), productID)) {
            return std::make_pair(std::move(*item), offset);
        }
    }
    return std::nullopt;
}

Dictionary classified(Dictionary parameters, const TransactionFacts& facts,
                      const std::optional<foundation::Data>& receipt) {
    auto monitor = DAVMeasurement::monitor();
    // Only logs: classification goes on, with isRepurchase false for want of an ID.
    if (facts.transactionID.empty()) monitor->logWithLevel(4, 40003, "Transaction ID cannot be nil or empty.");
    // Without a receipt the stored date is not consulted either, so nothing is marked or stored.
    if (!receipt) return parameters;

    auto stored = DAVInAppPurchaseCachedPurchaseDateByProductID()->objectForKey(facts.productID);
    // A stored date settles the matter without the receipt; a stored value of another type counts
    // as none.
    if (stored && stored->isDate()) {
        const foundation::Date storedDate = *stored->date();
        // With 1 March stored, a transaction of 1 March is marked invalid. One of 1 April is
        // marked a subscription and becomes the stored date; one of 1 February, or without a date,
        // gets the same mark but leaves the stored date alone.
        if (facts.date && storedDate == *facts.date) {
            monitor->logWithLevel(5, 40013,
                                  "Found a repurchase of an auto-renewable subscription or a non-consumable product");
            parameters["invalid"] = Value(int64_t(1));
        } else {
            if (facts.date && *facts.date > storedDate) storePurchaseDate(facts.productID, facts.date);
            monitor->logWithLevel(
                5, 40014,
                "Found a transaction in the cache. Transaction will be reported as an auto-renewable subscription");
            parameters["subscription"] = Value(int64_t(1));
        }
        return parameters;
    }

    auto found = findRecord(*receipt, facts.productID, 0);
    if (!found) {
        monitor->logWithLevel(
            2, 40004,
            "Cannot find any purchase of the product. The transaction will be reported as consumable by "
            "default.",
            Value(facts.productID));
        return parameters;
    }
    const auto& [record, start] = *found;
    if (record.subscriptionExpirationDateIA5String) {
        if (record.isFreeTrial() || record.isIntroductoryOffer()) {
            bool paidPeriod = false;
            // Looks for a later record that is neither trial nor introductory offer. Each round
            // starts one past the last hit, so the loop must end. With a trial at 40, an offer at
            // 90 and a paid record at 150, the searches from 41 and 91 find the other two and the
            // second stops the loop.
            for (size_t from = start + 1; !paidPeriod;) {
                auto later = findRecord(*receipt, facts.productID, from);
                if (!later) break;
                paidPeriod = !later->first.isFreeTrial() && !later->first.isIntroductoryOffer();
                from = later->second + 1;
            }
            // Returns before the trial and offer marks are set, so the price stays the regular
            // one.
            if (paidPeriod) {
                storePurchaseDate(facts.productID, facts.date);
                monitor->logWithLevel(5, 40010,
                                      "Transaction will be reported as a renewing auto-renewable subscription");
                parameters["subscription"] = Value(int64_t(1));
                return parameters;
            }
            // No date is stored on this path, so the product's next transaction is classified from
            // its receipt again.
            parameters["subscription"] = Value(int64_t(1));
            if (record.isFreeTrial()) {
                parameters["free_trial"] = Value(int64_t(1));
                if (facts.isRepurchase()) {
                    monitor->logWithLevel(4, 40011, "Found a repurchase of a free-trial auto-renewable subscription");
                    // "free_trial" stays set beside this mark, so applyDiscountRules still brings
                    // the price to 0.
                    parameters["invalid"] = Value(int64_t(1));
                    return parameters;
                }
                monitor->logWithLevel(5, 40009,
                                      "Transaction will be reported as a free-trial auto-renewable subscription with "
                                      "price 0");
            }
            if (DAVMeasurement::remoteConfig()->isIAPIntroductoryOfferEnabled() && record.isIntroductoryOffer()) {
                parameters["price_is_discounted"] = Value(int64_t(1));
                monitor->logWithLevel(5, 40018,
                                      "Transaction will be reported as introductory offer of an auto-renewable "
                                      "subscription");
            }
        } else {
            storePurchaseDate(facts.productID, facts.date);
            monitor->logWithLevel(5, 40008, "Transaction will be reported as an auto-renewable subscription");
            parameters["subscription"] = Value(int64_t(1));
        }
        return parameters;
    }
    // The transaction's own IDs are compared before the receipt's, so a repurchase is invalid
    // whatever the record holds.
    if (facts.isRepurchase()) {
        monitor->logWithLevel(4, 40005, "Found a restore/repurchase of a non-consumable product");
        parameters["invalid"] = Value(int64_t(1));
    } else if (record.transactionID && record.originalTransactionID &&
               *record.transactionID == *record.originalTransactionID) {
        monitor->logWithLevel(5, 40006,
                              "Found the first original purchase of any product. Transaction will be reported as "
                              "consumable by default");
        if (record.purchaseType == 2) parameters["subscription"] = Value(int64_t(1));
    } else {
        // Also reached when the record lacks either ID; no mark is added.
        monitor->logWithLevel(2, 40007,
                              "The transaction ID and original transaction ID are not the same in the receipt. "
                              "Transaction will be reported as consumable by default");
    }
    return parameters;
}

// The store's introductory offers are known to this platform's version.
bool introductoryOffersAvailable(const storekit::SKProduct& product) {
    // Each test guards the next: without the class the pointer is null and must not be asked. The
    // caller reads introductoryPrice only after all of them pass.
    auto discount = runtime::classNamed("SKProductDiscount");
    return discount && discount->instancesRespondTo("price") && discount->instancesRespondTo("paymentMode") &&
           product.respondsTo("introductoryPrice");
}

void asFreeTrial(Dictionary& parameters) {
    // The copy must precede the overwrite: 9990000 moves to "original_price" before price and
    // value become 0. A product without a price gets no "original_price" but still gets the two
    // zeros.
    auto price = parameters.find("price");
    if (price != parameters.end()) parameters["original_price"] = price->second;
    parameters["price_is_discounted"] = Value(int64_t(1));
    parameters["price"] = Value(int64_t(0));
    parameters["value"] = Value(int64_t(0));
}

void applyDiscountRules(Dictionary& parameters, const storekit::SKProduct& product, long quantity) {
    // Tested first and without the remote switch or platform check, so a trial found in the
    // receipt wins when both marks are set.
    if (isOne(parameters, "free_trial")) {
        asFreeTrial(parameters);
        return;
    }
    if (!isOne(parameters, "price_is_discounted")) return;
    if (!DAVMeasurement::remoteConfig()->isIAPIntroductoryOfferEnabled() || !introductoryOffersAvailable(product)) {
        return;
    }
    const auto& offer = product.introductoryPrice;
    // Below 11.2 the free-trial mode is not taken into account, and an offer with a price goes
    // through the next branch instead.
    const bool freeTrialMode = offer && offer->paymentMode == storekit::SKProductDiscount::PaymentMode::FreeTrial &&
                               foundation::ProcessInfo::processInfo()->isOperatingSystemAtLeastVersion({11, 2, 0});
    if (freeTrialMode) {
        asFreeTrial(parameters);
    } else if (offer && offer->price) {
        // Regular 9.99, offer 4.99 and quantity 2 give "original_price" 9990000, price 4990000 and
        // value 9980000. An offer without a price changes nothing.
        auto price = parameters.find("price");
        if (price != parameters.end()) parameters["original_price"] = price->second;
        setMicros(parameters, "price", micros(*offer->price));
        if (quantity != 0)
            setMicros(parameters, "value", DAVValueInMicrosFromPriceAndQuantity(*offer->price, quantity));
    }
}

}  // namespace

std::optional<int64_t> DAVValueInMicrosFromPriceAndQuantity(const foundation::DecimalNumber& price, long quantity) {
    // The quantity is applied before truncation: 0.0000005 times 3 gives 1, where truncating each
    // unit first would give 0.
    return micros(price.multiplying(foundation::DecimalNumber::fromInt64(quantity)));
}

std::optional<Dictionary> DAVInAppPurchaseEventParametersFromProductAndTransaction(
    const std::shared_ptr<const storekit::SKProduct>& product,
    const std::shared_ptr<const storekit::SKPaymentTransaction>& transaction,
    const std::optional<foundation::Data>& receipt) {
    auto monitor = DAVMeasurement::monitor();
    if (!product) {
        monitor->logWithLevel(1, 40000, "IAP Transaction cannot be created. Product cannot be nil.");
        return std::nullopt;
    }
    if (product->productIdentifier.empty()) {
        monitor->logWithLevel(1, 40001, "IAP Transaction cannot be created. Product ID cannot be empty or nil.");
        return std::nullopt;
    }
    if (!transaction) {
        monitor->logWithLevel(1, 40002, "IAP Transaction cannot be created. Transaction cannot be nil.");
        return std::nullopt;
    }
    const long quantity = transaction->payment.quantity;
    Dictionary parameters{{"product_id", Value(product->productIdentifier)}};
    if (product->price) {
        setMicros(parameters, "price", micros(*product->price));
        // Quantity 0 leaves "value" out, so no event results unless a free trial later sets it to
        // 0.
        if (quantity != 0) {
            setMicros(parameters, "value", DAVValueInMicrosFromPriceAndQuantity(*product->price, quantity));
            parameters["quantity"] = Value(int64_t(quantity));
        }
    }
    if (auto currency = product->priceLocale.currencyCode()) parameters["currency"] = Value(*currency);
    if (product->localizedTitle) parameters["product_name"] = Value(*product->localizedTitle);

    if (DAVMeasurement::remoteConfig()->isIAPSubscriptionNonConsumableReportEnabled()) {
        const TransactionFacts facts{
            product->productIdentifier, nonEmpty(transaction->transactionIdentifier),
            transaction->originalTransaction ? nonEmpty(transaction->originalTransaction->transactionIdentifier) : "",
            transaction->transactionDate};
        parameters = classified(std::move(parameters), facts, receipt);
        applyDiscountRules(parameters, *product, quantity);
    }
    // Checked last because the discount rules can still add or remove price and value. Quantity
    // and product name are optional.
    for (const char* required : {"price", "value", "currency", "product_id"}) {
        if (!parameters.count(required)) return std::nullopt;
    }
    return parameters;
}

// The lock makes racing first callers share one store; they use the returned pointer after it is
// released.
std::shared_ptr<DAVUserDefaults> DAVInAppPurchaseCachedPurchaseDateByProductID() {
    auto& shared = purchaseDates();
    dispatch::MutexLock lock(shared.mutex);
    if (!shared.store) shared.store = DAVUserDefaults::create(kDAVInAppPurchaseDatesSuiteName);
    return shared.store;
}

void DAVInAppPurchaseCachedPurchaseDatesResetForTesting() {
    auto& shared = purchaseDates();
    dispatch::MutexLock lock(shared.mutex);
    // Drops the shared pointer only: holders keep their store, and the next request creates a new
    // one.
    shared.store.reset();
}
