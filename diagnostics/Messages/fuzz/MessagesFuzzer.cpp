// Feeds arbitrary bytes to the decoder of every diagnostics message (the checks are
// those of nano/fuzz/MessageRoundTrip.h).

#include "diagnostics/Messages/LDGPBClientInfo.h"
#include "diagnostics/Messages/LDGPBIosClientInfo.h"
#include "diagnostics/Messages/LDGPBLogEvent.h"
#include "diagnostics/Messages/LDGPBLogRequest.h"
#include "diagnostics/Messages/VEDPBErrorInfo.h"
#include "diagnostics/Messages/VEDPBICoreConfiguration.h"
#include "nano/fuzz/MessageRoundTrip.h"

// libFuzzer calls this once before the first input. Failed decodes print to standard output, which
// would otherwise flood the run.
extern "C" int LLVMFuzzerInitialize(int*, char***) { return nano_fuzz::silenceStandardOutput(); }

// Every input goes to all six decoders, whichever message it resembles, so a new message class
// needs its own line here. The bytes are copied once and shared by the calls.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const foundation::Data input(data, data + size);
    nano_fuzz::roundTrip<LDGPBLogEvent>(input);
    nano_fuzz::roundTrip<LDGPBLogRequest>(input);
    nano_fuzz::roundTrip<LDGPBClientInfo>(input);
    nano_fuzz::roundTrip<LDGPBIosClientInfo>(input);
    nano_fuzz::roundTrip<VEDPBErrorInfo>(input);
    nano_fuzz::roundTrip<VEDPBICoreConfiguration>(input);
    return 0;
}
