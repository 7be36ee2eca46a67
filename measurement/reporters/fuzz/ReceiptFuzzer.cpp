// Takes arbitrary bytes in as a store receipt, as purchase reporting and the first-open step
// read one: the in-app record of a product looked for at every offset, the original
// application version, and the pattern matcher itself. Nothing may crash or read beyond the
// bytes; every value found lies inside them, and an item is always of the product asked for.

#include <cstdint>
#include <span>
#include <string>

#include "measurement/foundation/fuzz/Check.h"
#include "measurement/reporters/DAVReceiptFields.h"

using measurementfuzz::check;

namespace {

bool inside(DAVBytes value, DAVBytes data) {
    return value.data() >= data.data() && value.data() + value.size() <= data.data() + data.size();
}

}  // namespace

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
    return 0;
}
