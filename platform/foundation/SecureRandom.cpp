/*
 * Fills a buffer from OpenSSL's generator until the count is used up, and stops at the first piece
 * that fails, which can leave the buffer partly written.
 */
#include "platform/foundation/SecureRandom.h"

#include <openssl/rand.h>

#include <climits>

#include "platform/foundation/OpenSSLLibrary.h"
namespace foundation {

bool fillSecureRandomBytes(uint8_t* out, size_t count) {
    prepareOpenSSL();
    // RAND_bytes takes an int count, so large requests go in pieces.
    while (count > 0) {
        // INT_MAX + 5 bytes take two calls, for INT_MAX and 5.
        int piece = count > size_t(INT_MAX) ? INT_MAX : int(count);
        if (RAND_bytes(out, piece) != 1) return false;
        out += piece;
        count -= size_t(piece);
    }
    return true;
}

std::optional<Data> secureRandomBytes(size_t count) {
    Data bytes(count);
    if (!fillSecureRandomBytes(bytes.data(), count)) return std::nullopt;
    return bytes;
}

}  // namespace foundation
