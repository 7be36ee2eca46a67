/*
 * Walks the records from the start and returns the offset just after the last complete one.
 */
#include "diagnostics/VEDLedgerRecords.h"

#include <cstdint>
#include <limits>

namespace {

constexpr int kLongestLengthPrefix = 5;

}  // namespace

size_t VEDLedgerWholeRecordsLength(const foundation::Data& file) {
    size_t whole = 0;
    while (whole < file.size()) {
        size_t at = whole;
        uint64_t length = 0;
        bool prefixEnded = false;
        for (int group = 0; group < kLongestLengthPrefix && at < file.size() && !prefixEnded; ++group) {
            const uint8_t byte = file[at++];
            // Each byte adds seven bits, lowest first: AC 02 gives 44 + (2 << 7) = 300.
            length |= uint64_t(byte & 0x7F) << (7 * group);
            prefixEnded = !(byte & 0x80);
        }
        // Five groups can hold 35 bits, hence the range check. Comparing with the bytes left
        // avoids a sum that could overflow.
        if (!prefixEnded || length > std::numeric_limits<uint32_t>::max() || file.size() - at < length) break;
        whole = at + size_t(length);
    }
    return whole;
}
