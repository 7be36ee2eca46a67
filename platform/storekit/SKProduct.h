#pragma once
// storekit::SKProduct and SKProductDiscount: the store's description of a product, as a
// products request answers it. Immutable once handed on (make them with std::make_shared
// and set the fields first), so any thread may read them.
//
// Both classes are registered by name at load, for code that checks what the platform's
// version offers before it uses it: "SKProduct" answers the instance operations
// "productIdentifier", "price", "priceLocale", "localizedTitle" and "introductoryPrice";
// "SKProductDiscount" answers "price" and "paymentMode".

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/DecimalNumber.h"
#include "platform/foundation/Locale.h"
#include "platform/runtime/Object.h"

namespace storekit {

struct SKProductDiscount : runtime::Object {
    // The store's values, kept as the platform numbers them.
    enum class PaymentMode : unsigned long { PayAsYouGo = 0, PayUpFront = 1, FreeTrial = 2 };

    std::optional<foundation::DecimalNumber> price;  // the offer's price
    PaymentMode paymentMode = PaymentMode::PayAsYouGo;
};

struct SKProduct : runtime::Object {
    std::string productIdentifier;
    std::optional<foundation::DecimalNumber> price;
    foundation::Locale priceLocale = foundation::Locale("en_US");  // its currency is the price's
    std::optional<std::string> localizedTitle;
    std::shared_ptr<const SKProductDiscount> introductoryPrice;  // an offer for new subscribers
};

}  // namespace storekit
