// Inflates arbitrary bytes as gzip data (stored measurement bundles are read back this
// way). Nothing may crash; what inflates stays within the limit and survives gzip again.

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/utilities/Gzip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    foundation::Error error;
    const foundation::Data inflated =
        utilities::gul_dataByInflatingGzippedData(foundation::Data(data, data + size), &error);
    if (inflated.empty()) return 0;
    if (inflated.size() > utilities::kVZUMaximumInflatedSize ||
        utilities::gul_dataByInflatingGzippedData(utilities::gul_dataByGzippingData(inflated, nullptr), nullptr) !=
            inflated) {
        std::fprintf(stderr, "broken: gzip round trip\n");
        std::abort();
    }
    return 0;
}
