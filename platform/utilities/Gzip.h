#pragma once
// gzip compression and inflation of data over zlib (the measurement bundles).
//
// - gul_dataByGzippingData: the bytes in gzip framing.
// - gul_dataByInflatingGzippedData: the original bytes of gzip data (zlib framing is read
//   too). Inflation stops and fails beyond kVZUMaximumInflatedSize bytes of output, so a
//   corrupt or hostile input cannot exhaust memory; bytes after the end of the stream, a
//   stream cut short and anything that is not such data fail as well.
// Failure answers empty data and fills the error (kVZUGzipErrorDomain, codes below).
// Pure functions, safe from any thread.

#include <cstddef>

#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

namespace utilities {

inline constexpr const char kVZUGzipErrorDomain[] = "com.vazuru.utilities.gzip";
inline constexpr long kVZUGzipErrorInputTooLarge = 1;   // more than 4 GiB to compress
inline constexpr long kVZUGzipErrorZlib = 2;            // zlib refused the data ("zlib code" in the user info)
inline constexpr long kVZUGzipErrorOutputTooLarge = 3;  // the inflated bytes would pass the limit
inline constexpr long kVZUGzipErrorDataRemaining = 4;   // bytes after the end, or the end missing

// No bundle is larger: the batch-size setting tops out at 10,485,760 bytes.
inline constexpr size_t kVZUMaximumInflatedSize = 16u << 20;

foundation::Data gul_dataByGzippingData(const foundation::Data& data, foundation::Error* error);
foundation::Data gul_dataByInflatingGzippedData(const foundation::Data& data, foundation::Error* error);

}  // namespace utilities
