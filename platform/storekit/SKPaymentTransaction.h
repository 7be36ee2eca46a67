#pragma once
// storekit::SKPayment and SKPaymentTransaction: a purchase the store reports on, as the
// payment queue hands it to its observers. Immutable once made (make them with
// std::make_shared and set the fields before handing them on), so any thread may read them.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"
#include "platform/time/Date.h"

namespace storekit {

// The store's values, kept as the platform numbers them.
enum class SKPaymentTransactionState : long {
    Purchasing = 0,
    Purchased = 1,
    Failed = 2,
    Restored = 3,
    Deferred = 4,
};

struct SKPayment {
    std::string productIdentifier;
    long quantity = 1;
};

struct SKPaymentTransaction {
    SKPaymentTransactionState transactionState = SKPaymentTransactionState::Purchasing;
    SKPayment payment;
    // Set once the store has taken the payment (purchased or restored).
    std::optional<std::string> transactionIdentifier;
    // For a restored purchase: the transaction it restores.
    std::shared_ptr<const SKPaymentTransaction> originalTransaction;
    std::optional<foundation::Date> transactionDate;
    // For a failed one: why.
    std::shared_ptr<const foundation::Error> error;
};

using SKPaymentTransactions = std::vector<std::shared_ptr<const SKPaymentTransaction>>;

}  // namespace storekit
