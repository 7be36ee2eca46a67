/*
 * Computes message digests in one call to OpenSSL, with no state of its own kept between calls.
 * The byte-span version does the work; the text version views its characters as bytes, and the
 * hexadecimal ones convert the raw result.
 */
#include "platform/foundation/Digest.h"

#include <openssl/evp.h>

#include <memory>

#include "platform/foundation/Exception.h"
#include "platform/foundation/OpenSSLLibrary.h"
#include "platform/foundation/Text.h"

namespace foundation {
namespace {

const EVP_MD* evpDigest(DigestAlgorithm algorithm) {
    switch (algorithm) {
        case DigestAlgorithm::MD5: return EVP_md5();
        case DigestAlgorithm::SHA1: return EVP_sha1();
        case DigestAlgorithm::SHA256: return EVP_sha256();
    }
    // Reached only by a value that is no enumerator.
    return EVP_sha256();
}

}  // namespace

Data digest(DigestAlgorithm algorithm, std::span<const uint8_t> bytes) {
    prepareOpenSSL();
    // Room for the largest digest OpenSSL makes; the length it reports then cuts the buffer to
    // size, 20 bytes for SHA-1.
    Data result(EVP_MAX_MD_SIZE);
    unsigned length = 0;
    // EVP_Digest fails only when the library cannot allocate or lacks the algorithm,
    // which no caller can recover from.
    if (EVP_Digest(bytes.data(), bytes.size(), result.data(), &length, evpDigest(algorithm), nullptr) != 1) {
        throw Exception(NSInternalInconsistencyException, "the digest could not be computed");
    }
    result.resize(length);
    return result;
}

Data digest(DigestAlgorithm algorithm, std::string_view bytes) {
    return digest(algorithm, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

std::string hexDigest(DigestAlgorithm algorithm, std::span<const uint8_t> bytes) {
    return hexString(digest(algorithm, bytes));
}

std::string hexDigest(DigestAlgorithm algorithm, std::string_view bytes) { return hexString(digest(algorithm, bytes)); }

}  // namespace foundation
