#pragma once
// What every message decoder's fuzz target checks: whatever decodes must encode, and
// what that encoding decodes to must encode to the same bytes; reading every field of
// a decoded message must be safe. A broken promise aborts, which the fuzzer reports.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "nano/NANOAccessors.h"

namespace nano_fuzz {

inline void readEveryField(const NANOMessage& message) {
    const NANOMessageKind& kind = message->messageKind();
    for (int32_t i = 0; i < kind.fieldCount; ++i) {
        const int32_t code = kind.fieldTypes[i];
        NANOHasField(message, i);
        if (NANOIsRepeated(code)) {
            if (NANOValueKindOf(code) != NANOValueKind::Message) NANOGetArray(message, i);
        } else if (NANOValueKindOf(code) == NANOValueKind::String) {
            NANOGetString(message, i);
        } else if (NANOValueKindOf(code) == NANOValueKind::Bytes) {
            NANOGetBytes(message, i);
        }
    }
}

template <class T>
void roundTrip(const foundation::Data& input) {
    auto message = T::initWithBuffer(input);
    if (!message) return;
    readEveryField(message);
    auto wire = message->protoBuffer();
    if (!wire) std::abort();
    auto again = T::initWithBuffer(*wire);
    if (!again || again->protoBuffer() != wire) std::abort();
}

// Decoders print every refusal on standard output; the fuzzer's own report is on
// standard error. For LLVMFuzzerInitialize.
inline int silenceStandardOutput() { return std::freopen("/dev/null", "w", stdout) ? 0 : 1; }

}  // namespace nano_fuzz
