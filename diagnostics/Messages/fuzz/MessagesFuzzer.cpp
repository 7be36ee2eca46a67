// Feeds arbitrary bytes to the decoder of every diagnostics message. Whatever decodes
// must encode, and what that encoding decodes to must encode to the same bytes;
// reading every field of a decoded message must be safe.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "diagnostics/Messages/LDGPBClientInfo.h"
#include "diagnostics/Messages/LDGPBIosClientInfo.h"
#include "diagnostics/Messages/LDGPBLogEvent.h"
#include "diagnostics/Messages/LDGPBLogRequest.h"
#include "diagnostics/Messages/VEDPBErrorInfo.h"
#include "diagnostics/Messages/VEDPBICoreConfiguration.h"
#include "nano/NANOAccessors.h"

namespace {

void readEveryField(const NANOMessage& message) {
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Decoders print every refusal on standard output; the fuzzer's own report is on
    // standard error.
    if (!std::freopen("/dev/null", "w", stdout)) return 1;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const foundation::Data input(data, data + size);
    roundTrip<LDGPBLogEvent>(input);
    roundTrip<LDGPBLogRequest>(input);
    roundTrip<LDGPBClientInfo>(input);
    roundTrip<LDGPBIosClientInfo>(input);
    roundTrip<VEDPBErrorInfo>(input);
    roundTrip<VEDPBICoreConfiguration>(input);
    return 0;
}
