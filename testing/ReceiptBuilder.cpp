/*
 * Builds DER from the inside out: each value is encoded first, then wrapped by element(), which
 * needs the finished content to write its length. Every builder call appends one complete record
 * to attributes_, and bytes() joins them in call order without changing the builder, so more
 * records can follow.
 */
#include "testing/ReceiptBuilder.h"

namespace vedtest {
namespace {

using foundation::Data;

// A DER element: tag, length (short form below 128, else long form) and content.
Data element(uint8_t tag, const Data& content) {
    Data encoded{tag};
    const size_t length = content.size();
    if (length < 128) {
        encoded.push_back(uint8_t(length));
    } else if (length < 256) {
        encoded.insert(encoded.end(), {0x81, uint8_t(length)});
    } else {
        // The first byte says how many length bytes follow, high byte first: 300 is 0x012C and
        // becomes 82 01 2C. Two bytes reach 65535, so content has to stay below 65536 bytes.
        encoded.insert(encoded.end(), {0x82, uint8_t(length >> 8), uint8_t(length)});
    }
    encoded.insert(encoded.end(), content.begin(), content.end());
    return encoded;
}

Data integer(int type) {
    // Non-negative types and one-byte values: the shortest two's-complement form.
    Data content;
    if (type >= 128) content.push_back(uint8_t(type >> 8));
    content.push_back(uint8_t(type));
    // A set top bit would read as a negative number, so a zero goes in front: 40000 is 9C 40 and
    // becomes 00 9C 40. For 128 to 255 the high byte pushed above is already that zero.
    if (type >= 128 && content.front() >= 0x80) content.insert(content.begin(), 0);
    return element(0x02, content);
}

Data concatenated(std::initializer_list<Data> parts) {
    Data joined;
    for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// SEQUENCE { INTEGER type, INTEGER 1, OCTET STRING value }
Data attribute(int type, const Data& value) {
    return element(0x30, concatenated({integer(type), integer(1), element(0x04, value)}));
}

Data textValue(uint8_t tag, const std::string& text) { return element(tag, Data(text.begin(), text.end())); }

constexpr uint8_t kUTF8String = 0x0C, kIA5String = 0x16;

}  // namespace

ReceiptBuilder& ReceiptBuilder::originalVersion(const std::string& version) {
    attributes_.push_back(attribute(19, textValue(kUTF8String, version)));
    return *this;
}

ReceiptBuilder& ReceiptBuilder::inAppPurchase(const InAppPurchase& purchase) {
    Data fields = attribute(1702, textValue(kUTF8String, purchase.productID));
    auto add = [&fields](const Data& field) { fields.insert(fields.end(), field.begin(), field.end()); };
    if (purchase.transactionID) add(attribute(1703, textValue(kUTF8String, *purchase.transactionID)));
    if (purchase.originalTransactionID) add(attribute(1705, textValue(kUTF8String, *purchase.originalTransactionID)));
    if (purchase.expirationDate) add(attribute(1708, textValue(kIA5String, *purchase.expirationDate)));
    // The number is a whole INTEGER element inside the record's OCTET STRING: 1 becomes 04 03 02
    // 01 01.
    if (purchase.freeTrial) add(attribute(1713, integer(*purchase.freeTrial)));
    if (purchase.introductoryOffer) add(attribute(1719, integer(*purchase.introductoryOffer)));
    if (purchase.purchaseType) add(attribute(1707, integer(*purchase.purchaseType)));
    attributes_.push_back(attribute(17, element(0x31, fields)));
    return *this;
}

foundation::Data ReceiptBuilder::bytes() const {
    Data all;
    for (const auto& part : attributes_) all.insert(all.end(), part.begin(), part.end());
    return element(0x30, all);
}

}  // namespace vedtest
