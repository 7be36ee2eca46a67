// Feeds arbitrary bytes to the decoder of one measurement message, FUZZ_MESSAGE_CLASS
// from FUZZ_MESSAGE_HEADER (one target per message; the checks are those of
// nano/fuzz/MessageRoundTrip.h).

#include FUZZ_MESSAGE_HEADER
#include "nano/fuzz/MessageRoundTrip.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) { return nano_fuzz::silenceStandardOutput(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    nano_fuzz::roundTrip<FUZZ_MESSAGE_CLASS>(foundation::Data(data, data + size));
    return 0;
}
