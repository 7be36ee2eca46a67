/*
 * Compresses data to gzip in one step and inflates gzip or zlib data in bounded chunks. Both
 * directions check the input size first, end the zlib stream on every path after a successful
 * start, and report trouble through one helper that fills the caller's error and returns empty
 * data.
 */
#include "platform/utilities/Gzip.h"

#include <zlib.h>

#include <cstdint>
#include <limits>

namespace utilities {
namespace {

constexpr int kGzipWindowBits = 15 + 16;        // gzip framing
constexpr int kAutoDetectWindowBits = 15 + 32;  // gzip or zlib framing
constexpr size_t kChunk = 64 * 1024;

// A null error is accepted. Empty data alone does not prove failure, as inflating may rightly
// yield nothing, so callers need the error to tell.
foundation::Data failure(foundation::Error* error, long code, std::string description, int zlibCode = Z_OK) {
    if (error) {
        *error = foundation::Error::withDescription(kVZUGzipErrorDomain, code, std::move(description));
        if (zlibCode != Z_OK) error->userInfo.emplace("zlib code", foundation::Value(zlibCode));
    }
    return {};
}

}  // namespace

foundation::Data gul_dataByGzippingData(const foundation::Data& data, foundation::Error* error) {
    // zlib counts available input in a uInt, so a larger size would be cut off by the cast below.
    if (data.size() > std::numeric_limits<uInt>::max()) {
        return failure(error, kVZUGzipErrorInputTooLarge, "Data too large to compress");
    }
    z_stream stream{};
    int result = deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8, Z_DEFAULT_STRATEGY);
    if (result != Z_OK) return failure(error, kVZUGzipErrorZlib, "Failed to start compression", result);
    // Sized for the worst case, so a single deflate call with Z_FINISH can complete; any result
    // but Z_STREAM_END is therefore a failure.
    foundation::Data output(deflateBound(&stream, uLong(data.size())));
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = uInt(data.size());
    stream.next_out = output.data();
    stream.avail_out = uInt(output.size());
    result = deflate(&stream, Z_FINISH);
    output.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) return failure(error, kVZUGzipErrorZlib, "Failed to compress data", result);
    return output;
}

foundation::Data gul_dataByInflatingGzippedData(const foundation::Data& data, foundation::Error* error) {
    if (data.size() > std::numeric_limits<uInt>::max()) {
        return failure(error, kVZUGzipErrorInputTooLarge, "Data too large to inflate");
    }
    z_stream stream{};
    int result = inflateInit2(&stream, kAutoDetectWindowBits);
    if (result != Z_OK) return failure(error, kVZUGzipErrorZlib, "Failed to start inflation", result);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = uInt(data.size());
    foundation::Data output;
    // Grown a chunk at a time, never past the limit: the output is not trusted to be small.
    while (result != Z_STREAM_END) {
        if (output.size() >= kVZUMaximumInflatedSize) {
            inflateEnd(&stream);
            return failure(error, kVZUGzipErrorOutputTooLarge, "Inflated data exceeds the size limit");
        }
        const size_t written = output.size();
        output.resize(std::min(written + kChunk, kVZUMaximumInflatedSize));
        // Set again each round because the resize may have moved the buffer.
        stream.next_out = output.data() + written;
        stream.avail_out = uInt(output.size() - written);
        result = inflate(&stream, Z_NO_FLUSH);
        // Cut back to the bytes really produced, so the next round continues right after them.
        output.resize(stream.total_out);
        // No progress was possible and no input is left, so the stream was cut short. Empty input
        // ends here too.
        if (result == Z_BUF_ERROR && stream.avail_in == 0) {
            inflateEnd(&stream);
            return failure(error, kVZUGzipErrorDataRemaining, "Compressed data ends too early");
        }
        if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) {
            inflateEnd(&stream);
            return failure(error, kVZUGzipErrorZlib, "Failed to inflate data", result);
        }
    }
    // Exactly one compressed stream is accepted; a second gzip member after the first counts as
    // trailing bytes.
    const bool trailing = stream.avail_in != 0;
    inflateEnd(&stream);
    if (trailing) return failure(error, kVZUGzipErrorDataRemaining, "Bytes follow the compressed data");
    return output;
}

}  // namespace utilities
