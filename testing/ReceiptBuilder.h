#pragma once
// vedtest::ReceiptBuilder: store receipt bytes as the receipt readers look for them: the
// DER attribute records (SEQUENCE of INTEGER type, INTEGER version 1, OCTET STRING value)
// of the original application version (type 19, a UTF8String) and of in-app purchases
// (type 17, a SET of the purchase's own attribute records: 1702 product identifier, 1703
// transaction identifier, 1705 original transaction identifier, all UTF8String; 1708
// subscription expiration date, IA5String; 1713 free trial, 1719 introductory offer, 1707
// purchase type, one-byte INTEGERs), in the order added, inside one outer SEQUENCE.
// Fields left unset are left out of the record.
//
//   auto receipt = ReceiptBuilder().originalVersion("1").inAppPurchase({.productID = "gems"}).bytes();

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace vedtest {

class ReceiptBuilder {
public:
    struct InAppPurchase {
        std::string productID = {};
        std::optional<std::string> transactionID = {};
        std::optional<std::string> originalTransactionID = {};
        std::optional<std::string> expirationDate = {};  // such as "2027-01-01T00:00:00Z"
        std::optional<int> freeTrial = {};               // the INTEGER's one byte: 1 yes, 0 no
        std::optional<int> introductoryOffer = {};
        std::optional<int> purchaseType = {};
    };

    ReceiptBuilder& originalVersion(const std::string& version);
    ReceiptBuilder& inAppPurchase(const InAppPurchase& purchase);
    foundation::Data bytes() const;

private:
    std::vector<foundation::Data> attributes_;
};

}  // namespace vedtest
