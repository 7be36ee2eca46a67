// Takes arbitrary bytes in as a store receipt file, as purchase reporting and the first-open
// step read one: the in-app record of a product looked for at every offset, the original
// application version, the pattern matcher itself, and a purchase's event parameters told
// from the receipt (subscription, free trial, introductory offer, repurchase). Nothing may
// crash or read beyond the bytes; every value found lies inside them, an item is always of
// the product asked for, and parameters that come out are a complete set of that product.

#include <cstdint>
#include <span>
#include <string>

#include "measurement/foundation/fuzz/Check.h"
#include "measurement/foundation/fuzz/ScratchContainer.h"
#include "measurement/reporters/DAVInAppPurchaseEventParameters.h"
#include "measurement/reporters/DAVReceiptFields.h"

using measurementfuzz::check;

namespace {

// The seeds' product, with an introductory offer, and a first purchase of it.
std::shared_ptr<const storekit::SKProduct> product;
std::shared_ptr<const storekit::SKPaymentTransaction> transaction;

bool inside(DAVBytes value, DAVBytes data) {
    return value.data() >= data.data() && value.data() + value.size() <= data.data() + data.size();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The purchase-date store lives in the container.
    measurementfuzz::useScratchContainer("receipt-fuzzer");
    auto offer = std::make_shared<storekit::SKProductDiscount>();
    offer->price = foundation::DecimalNumber::fromString("0.99");
    auto made = std::make_shared<storekit::SKProduct>();
    made->productIdentifier = "gems";
    made->price = foundation::DecimalNumber::fromString("4.99");
    made->introductoryPrice = offer;
    product = made;
    auto purchase = std::make_shared<storekit::SKPaymentTransaction>();
    purchase->transactionState = storekit::SKPaymentTransactionState::Purchased;
    purchase->payment = {"gems", 2};
    purchase->transactionIdentifier = "1000";
    purchase->transactionDate = foundation::Date(1.7e9);
    transaction = purchase;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    const DAVBytes data(bytes, size);
    // The product asked for: the seeds' own, "gems".
    const std::string productID = "gems";
    for (size_t offset = 0; offset < size; ++offset) {
        if (auto item = DAVParseInAppPurchaseItemFromData(data, long(offset), productID)) {
            check(item->productID == productID, "an item of the product asked for");
            check(!item->purchaseType || (*item->purchaseType >= 0 && *item->purchaseType < 256),
                  "a one-byte purchase type");
        }
    }
    if (auto version = DAVOriginalApplicationVersion(data)) {
        check(inside(*version, data) && !version->empty(), "the original version inside the receipt");
    }
    // The input's first bytes as a pattern over the rest.
    const size_t patternLength = size > 0 ? bytes[0] % 16 : 0;
    if (size > patternLength + 1) {
        const DAVBytes pattern = data.subspan(1, patternLength), rest = data.subspan(1 + patternLength);
        for (long offset = -1; offset <= long(rest.size()); ++offset) {
            if (auto value = DAVMatchByteSequence(pattern, rest, offset)) {
                check(inside(*value, rest) && !value->empty(), "a match's value inside the data");
            }
        }
    }
    // A stored purchase date of the product would decide without the receipt.
    DAVInAppPurchaseCachedPurchaseDateByProductID()->removeObjectForKey(productID);
    if (auto parameters = DAVInAppPurchaseEventParametersFromProductAndTransaction(
            product, transaction, foundation::Data(bytes, bytes + size))) {
        for (const char* key : {"product_id", "price", "value", "currency"}) {
            check(parameters->count(key) == 1, "a complete set of parameters");
        }
        check(parameters->at("product_id") == foundation::Value(productID), "the parameters of the product");
    }
    measurementfuzz::waitForReports();
    return 0;
}
