#pragma once
// The store receipt's fields that purchase reporting and the first-open step need, read by
// looking for fixed byte patterns of the receipt's DER attribute records (an INTEGER type,
// an INTEGER version, an OCTET STRING value) at an offset, without decoding the container.
// Every reader is a plain function of its input, safe from any thread; a failure only
// yields no result, with a level-5 monitor message where stated. Receipts come from outside:
// no input makes a reader read beyond its bytes.
//
// DAVMatchByteSequence(pattern, data, offset): the pattern's bytes compared with the data
// at the offset; 0xFF takes any byte and collects it. No result when the offset is
// negative, the data or the pattern is empty, offset + pattern length is not below the
// data length, a byte differs, nothing was collected, the last collected byte L (the
// value's length) is 0, or fewer than L bytes follow the pattern. Else the L bytes after
// the pattern (a view into the data); an L of 128 or more logs 39027 and is taken as it is.
//
// DAVMatchIWithData(data, offset): non-empty bytes when an in-app purchase record
// (attribute type 17 with a non-zero version) starts at the offset.
//
// DAVParsePurchaseData(data, productID): reads the in-app record that starts at the data's
// first byte, up to the next record start. Each field keeps its first match; a product
// identifier other than productID ends it with no result and no message; no record start at
// 0: no result, no message; empty data or no product identifier: 39024. The item's flags:
// a one-byte value 1 is YES, 0 NO, another byte 39025 (39028 for the offer flag) and NO,
// another length, none included, 39026 (39029) and NO. The purchase type is the value's
// byte when it has exactly one, else 39030 with the length. Texts that are empty (or not
// UTF-8, for the identifiers) are left out.
//
// DAVParseInAppPurchaseItemFromData(receipt, offset, productID): the record of that product
// starting at that offset of the receipt, read without copying; callers scan the receipt
// by calling it at each offset in turn (it answers at once where no record starts).
//
// DAVOriginalApplicationVersion(receipt): the original application version's value bytes
// (attribute type 19) at the first offset where they match; see DAVParseVersion for how
// its answer is read.

#include <cstdint>
#include <optional>
#include <span>
#include <string>

struct DAVInAppPurchaseItem {
    std::string productID;
    bool freeTrial = false;
    bool introductoryOffer = false;
    std::optional<std::string> subscriptionExpirationDateIA5String;  // as stored, not parsed
    std::optional<std::string> originalTransactionID;
    std::optional<std::string> transactionID;
    std::optional<int> purchaseType;

    bool isFreeTrial() const { return freeTrial; }
    bool isIntroductoryOffer() const { return introductoryOffer; }
};

using DAVBytes = std::span<const uint8_t>;
inline constexpr uint8_t kDAVByteSequenceWildcard = 0xFF;

std::optional<DAVBytes> DAVMatchByteSequence(DAVBytes pattern, DAVBytes data, long offset);
std::optional<DAVBytes> DAVMatchIWithData(DAVBytes data, long offset);
std::optional<DAVInAppPurchaseItem> DAVParsePurchaseData(DAVBytes data, const std::string& productID);
std::optional<DAVInAppPurchaseItem> DAVParseInAppPurchaseItemFromData(DAVBytes receipt, long offset,
                                                                      const std::string& productID);
std::optional<DAVBytes> DAVOriginalApplicationVersion(DAVBytes receipt);
