#pragma once
// The parameters of a purchase event, from the store's product, the purchased transaction
// and the store receipt. Amounts are 64-bit integer micros (millionths of the currency
// unit), computed in exact decimal arithmetic and truncated toward zero; an amount whose
// micros lie outside the 64-bit range leaves its parameter out (so the purchase is not
// reported) instead of being cut to some other number.
//
// DAVInAppPurchaseEventParametersFromProductAndTransaction(product, transaction, receipt):
// 1. No product: 40000; an empty product identifier: 40001; no transaction: 40002; none.
// 2. The base set: "product_id"; with a product price, "price" and, unless the payment's
//    quantity is 0, "value" (price × quantity) and "quantity"; "currency" (the price
//    locale's, when it has one); "product_name" (the localized title, when there is one).
// 3. With the setting isIAPSubscriptionNonConsumableReportEnabled, the set is classified
//    from the receipt and the purchase-date store, then the discount rules apply:
//    - a product with a stored purchase date: the same date again is a repurchase
//      ("invalid", 40013); another is a renewal ("subscription", 40014; a later date is
//      stored);
//    - else the product's first in-app record in the receipt (none: 40004 and the base set):
//      with an expiration date it is a subscription; a free trial or introductory offer
//      without a paid record of the product after it is "free_trial" (40009; a transaction
//      whose original transaction differs is a repurchase, 40011, "invalid", and nothing
//      further) or an introductory offer ("price_is_discounted", 40018, with the
//      introductory-offer setting); with a paid record after it, or neither, the date is
//      stored (40010, 40008). Without an expiration date, a transaction whose original
//      transaction differs is a repurchase (40005, "invalid"); a record whose own
//      transaction and original transaction are the same is a first purchase (40006;
//      purchase type 2 is a subscription); else 40007.
//    - a free trial: "original_price" the price, "price_is_discounted" 1, "price" and
//      "value" 0. An introductory offer, with its setting, the store's discount class
//      answering "price" and "paymentMode", and the product "introductoryPrice": a free-trial
//      payment mode on an OS from 11.2 on as a free trial; else an offer price becomes
//      "price" (and "value" with a quantity), the regular price "original_price".
//    A transaction without identifier logs 40003 and is classified all the same; without
//    receipt the base set stays.
// 4. The set must hold "price", "value", "currency" and "product_id"; else none, silently.
// "invalid" 1 marks a restore or repurchase; the reporter takes it out again.
// Any thread; the purchase-date store is the only shared state (its read and write are
// not one atomic step, so two batches of one product may both read the old date).

#include <cstdint>
#include <memory>
#include <optional>

#include "measurement/foundation/DAVUserDefaults.h"
#include "measurement/reporters/DAVReceiptFields.h"
#include "platform/foundation/DecimalNumber.h"
#include "platform/foundation/Value.h"
#include "platform/storekit/SKPaymentTransaction.h"
#include "platform/storekit/SKProduct.h"

inline constexpr const char kDAVInAppPurchaseDatesSuiteName[] = "com.vazuru.doz.measurement.dates";

// quantity × price × 1,000,000, truncated toward zero; none outside the 64-bit range.
std::optional<int64_t> DAVValueInMicrosFromPriceAndQuantity(const foundation::DecimalNumber& price, long quantity);

std::optional<foundation::Dictionary> DAVInAppPurchaseEventParametersFromProductAndTransaction(
    const std::shared_ptr<const storekit::SKProduct>& product,
    const std::shared_ptr<const storekit::SKPaymentTransaction>& transaction,
    const std::optional<foundation::Data>& receipt);

// The purchase-date store (the suite above, made on first use): product identifier → the
// date of its latest transaction reported as an auto-renewable subscription.
std::shared_ptr<DAVUserDefaults> DAVInAppPurchaseCachedPurchaseDateByProductID();
// The store is made afresh on next use (measurement_reporters' reset).
void DAVInAppPurchaseCachedPurchaseDatesResetForTesting();
