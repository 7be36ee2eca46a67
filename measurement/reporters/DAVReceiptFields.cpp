/*
 * Finds values in a store receipt by sliding fixed byte patterns over it instead of decoding its
 * structure. DAVMatchByteSequence is the base of it all: it compares one pattern at one offset and
 * returns a view of the bytes that follow. The in-app path tests for a record start, then tries
 * the field patterns at each position until the next record, and turns the collected views into an
 * item. The original version is found by a plain scan of the whole receipt. Views point into the
 * caller's bytes, so these must outlive them; the item holds copies.
 */
#include "measurement/reporters/DAVReceiptFields.h"

#include <array>
#include <vector>

#include "measurement/engine/DAVMeasurement.h"
#include "platform/foundation/Text.h"

namespace {

using foundation::Value;
constexpr uint8_t xx = kDAVByteSequenceWildcard;  // any byte, in the patterns below

// The attribute records' patterns: the collected byte before each value is its length.
constexpr std::array<uint8_t, 10> kOriginalVersionPattern{0x30, xx, 0x02, 0x01, 0x13, 0x02, 0x01, xx, 0x04, xx};
// Ends at the OCTET STRING tag, so its only wildcard is the version byte, which the matcher takes
// for a length. With version 1, one byte must follow the tag. The returned bytes only prove a
// match and are not a field value.
constexpr std::array<uint8_t, 7> kInAppRecordStartPattern{0x02, 0x01, 0x11, 0x02, 0x01, xx, 0x04};
// The in-app fields: type (two bytes), version, then the OCTET STRING holding a typed value.
constexpr std::array<uint8_t, 11> fieldPattern(uint8_t typeLow, uint8_t valueTag) {
    // Three wildcards are collected in turn: the version, the OCTET STRING length and the inner
    // value's length. The last one counts, so a match returns the content without its tag and
    // length. The type is 0x06 followed by typeLow: 0x06A6 is 6 * 256 + 166 = 1702.
    return {0x02, 0x02, 0x06, typeLow, 0x02, 0x01, xx, 0x04, xx, valueTag, xx};
}
constexpr uint8_t kUTF8String = 0x0C, kIA5String = 0x16, kInteger = 0x02;

// Index into both kFieldPatterns and the collected fields, so the order here must stay that of the
// pattern table. FieldCount must stay last.
enum Field {
    ProductID,
    TransactionID,
    OriginalTransactionID,
    ExpirationDate,
    FreeTrial,
    IntroductoryOffer,
    PurchaseType,
    FieldCount
};
constexpr std::array<std::array<uint8_t, 11>, FieldCount> kFieldPatterns{
    fieldPattern(0xA6, kUTF8String),  // 1702 product identifier
    fieldPattern(0xA7, kUTF8String),  // 1703 transaction identifier
    fieldPattern(0xA9, kUTF8String),  // 1705 original transaction identifier
    fieldPattern(0xAC, kIA5String),   // 1708 subscription expiration date
    fieldPattern(0xB1, kInteger),     // 1713 free-trial flag
    fieldPattern(0xB7, kInteger),     // 1719 introductory-offer flag
    fieldPattern(0xAB, kInteger),     // 1707 purchase type
};

std::string text(DAVBytes bytes) { return std::string(bytes.begin(), bytes.end()); }

// A UTF-8 text field: left out when empty or not UTF-8.
std::optional<std::string> utf8Field(const std::optional<DAVBytes>& value) {
    if (!value || value->empty()) return std::nullopt;
    std::string read = text(*value);
    if (!foundation::isValidUTF8(read)) return std::nullopt;
    return read;
}

// A one-byte INTEGER flag; the codes of an unexpected value and length.
bool flagField(const std::optional<DAVBytes>& value, int64_t unexpectedValue, const char* valueMessage,
               int64_t unexpectedLength, const char* lengthMessage) {
    // An absent field counts as length 0 and so takes the unexpected-length path. A byte of 2 or
    // more is logged but still reads as false.
    auto monitor = DAVMeasurement::monitor();
    const size_t length = value ? value->size() : 0;
    if (length != 1) {
        monitor->logWithLevel(5, unexpectedLength, lengthMessage, Value(int64_t(length)));
        return false;
    }
    const uint8_t byte = value->front();
    if (byte > 1) monitor->logWithLevel(5, unexpectedValue, valueMessage, Value(int64_t(byte)));
    return byte == 1;
}

}  // namespace

std::optional<DAVBytes> DAVMatchByteSequence(DAVBytes pattern, DAVBytes data, long offset) {
    // At least one byte must follow the pattern. This also keeps the reads in the loop within the
    // data and the later subtraction from wrapping.
    if (offset < 0 || data.empty() || pattern.empty() || pattern.size() + size_t(offset) >= data.size()) {
        return std::nullopt;
    }
    std::optional<uint8_t> length;
    for (size_t i = 0; i < pattern.size(); ++i) {
        const uint8_t byte = data[size_t(offset) + i];
        if (pattern[i] == kDAVByteSequenceWildcard) {
            // Each wildcard overwrites the one before, so only the last wildcard byte of the
            // pattern serves as the length.
            length = byte;
        } else if (pattern[i] != byte) {
            return std::nullopt;
        }
    }
    const size_t valueStart = size_t(offset) + pattern.size();
    // Example: a pattern of 11 bytes at offset 0 in 20 bytes of data leaves 9 bytes, so a length
    // of 9 is accepted and 10 is refused.
    if (!length || *length == 0 || data.size() - valueStart < *length) return std::nullopt;
    if (*length >= 128) DAVMeasurement::monitor()->logWithLevel(5, 39027, "Data is longer than 127");
    return data.subspan(valueStart, *length);
}

std::optional<DAVBytes> DAVMatchIWithData(DAVBytes data, long offset) {
    return DAVMatchByteSequence(kInAppRecordStartPattern, data, offset);
}

std::optional<DAVInAppPurchaseItem> DAVParsePurchaseData(DAVBytes data, const std::string& productID) {
    auto monitor = DAVMeasurement::monitor();
    if (data.empty()) {
        monitor->logWithLevel(5, 39024, "Subdata does not contain PI");
        return std::nullopt;
    }
    std::array<std::optional<DAVBytes>, FieldCount> fields;
    for (size_t i = 0; i < data.size(); ++i) {
        // Every byte position is tried, since nothing here knows where an attribute begins. The
        // data may run on to the end of the receipt, so the next record start is what keeps a
        // neighbour's fields out of this item.
        const bool recordStarts = DAVMatchIWithData(data, long(i)).has_value();
        if (i == 0 && !recordStarts) return std::nullopt;
        if (i > 0 && recordStarts) break;  // the next record begins here
        for (int field = 0; field < FieldCount; ++field) {
            // A field already found is not matched again, so later bytes that resemble it cannot
            // replace it.
            if (fields[field]) continue;
            fields[field] = DAVMatchByteSequence(kFieldPatterns[field], data, long(i));
            // Leaving at once on another product spares the rest of the record and the messages
            // about its other fields.
            if (field == ProductID && fields[field] && text(*fields[field]) != productID) return std::nullopt;
        }
    }
    if (!fields[ProductID]) {
        monitor->logWithLevel(5, 39024, "Subdata does not contain PI");
        return std::nullopt;
    }
    DAVInAppPurchaseItem item;
    item.productID = productID;
    if (fields[ExpirationDate] && !fields[ExpirationDate]->empty()) {
        item.subscriptionExpirationDateIA5String = text(*fields[ExpirationDate]);
    }
    item.originalTransactionID = utf8Field(fields[OriginalTransactionID]);
    item.transactionID = utf8Field(fields[TransactionID]);
    const size_t purchaseTypeLength = fields[PurchaseType] ? fields[PurchaseType]->size() : 0;
    if (purchaseTypeLength == 1) {
        item.purchaseType = fields[PurchaseType]->front();
    } else {
        monitor->logWithLevel(5, 39030, "Subdata PT unexpected length", Value(int64_t(purchaseTypeLength)));
    }
    item.freeTrial =
        flagField(fields[FreeTrial], 39025, "Subdata FT unexpected value", 39026, "Subdata FT unexpected length");
    item.introductoryOffer = flagField(fields[IntroductoryOffer], 39028, "Subdata IO unexpected value", 39029,
                                       "Subdata IO unexpected length");
    return item;
}

std::optional<DAVInAppPurchaseItem> DAVParseInAppPurchaseItemFromData(DAVBytes receipt, long offset,
                                                                      const std::string& productID) {
    if (offset < 0 || size_t(offset) >= receipt.size()) return std::nullopt;
    // The rest of the receipt is handed over, not just one record; DAVParsePurchaseData finds the
    // end itself.
    auto item = DAVParsePurchaseData(receipt.subspan(size_t(offset)), productID);
    if (!item || item->productID.empty() || item->productID != productID) return std::nullopt;
    return item;
}

// The last wildcard here is the OCTET STRING's length, so unlike the in-app fields the result
// still starts with the inner tag and length. For 04 05 0C 03 31 2E 30 it is the five bytes from
// 0C on, and the text "1.0" begins at the third.
std::optional<DAVBytes> DAVOriginalApplicationVersion(DAVBytes receipt) {
    for (size_t offset = 0; offset < receipt.size(); ++offset) {
        if (auto value = DAVMatchByteSequence(kOriginalVersionPattern, receipt, long(offset))) return value;
    }
    return std::nullopt;
}
