/*
 * Wraps an OpenSSL RSA key in a shared object whose private flag chooses the encoding and how the
 * public half is made. Keys are generated or decoded from DER, both after the library is prepared;
 * the label goes from key to public half to bytes to hash. Failure shows as a null key, or as
 * empty data from the calls that answer bytes.
 */
#include "platform/security/SecKey.h"

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include "platform/foundation/Digest.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/OpenSSLLibrary.h"

namespace security {
namespace {

// Takes ownership of key: the last shared_ptr copy frees it, and null stays a null pointer, so
// callers test the result alone.
std::shared_ptr<evp_pkey_st> own(EVP_PKEY* key) {
    return key ? std::shared_ptr<evp_pkey_st>(key, EVP_PKEY_free) : nullptr;
}

}  // namespace

SecKey::SecKey(std::shared_ptr<evp_pkey_st> key, bool isPrivate) : key_(std::move(key)), isPrivate_(isPrivate) {}

SecKeyRef SecKey::generateRSA(int bits) {
    foundation::prepareOpenSSL();
    auto key = own(EVP_RSA_gen(static_cast<unsigned>(bits)));
    return key ? std::make_shared<SecKey>(std::move(key), true) : nullptr;
}

SecKeyRef SecKey::createWithData(const foundation::Data& der, bool isPrivate) {
    if (der.empty()) return nullptr;
    foundation::prepareOpenSSL();
    const unsigned char* cursor = der.data();
    auto length = static_cast<long>(der.size());
    auto key = own(isPrivate ? d2i_PrivateKey(EVP_PKEY_RSA, nullptr, &cursor, length)
                             : d2i_PublicKey(EVP_PKEY_RSA, nullptr, &cursor, length));
    // Trailing bytes mean the data was not exactly one key.
    if (!key || cursor != der.data() + der.size()) return nullptr;
    return std::make_shared<SecKey>(std::move(key), isPrivate);
}

int SecKey::sizeInBits() const { return EVP_PKEY_get_bits(key_.get()); }

SecKeyRef SecKey::publicKey() const {
    // A public key shares the same OpenSSL key; a private one goes through its public DER, so the
    // result holds no private numbers.
    if (!isPrivate_) return std::make_shared<SecKey>(key_, false);
    unsigned char* der = nullptr;
    int length = i2d_PublicKey(key_.get(), &der);
    if (length <= 0) return nullptr;
    foundation::Data bytes(der, der + length);
    OPENSSL_free(der);
    return createWithData(bytes, false);
}

foundation::Data SecKey::externalRepresentation() const {
    // Given a null der, OpenSSL allocates the buffer itself, and it must go back through
    // OPENSSL_free.
    unsigned char* der = nullptr;
    int length = isPrivate_ ? i2d_PrivateKey(key_.get(), &der) : i2d_PublicKey(key_.get(), &der);
    if (length <= 0) return {};
    foundation::Data bytes(der, der + length);
    OPENSSL_free(der);
    return bytes;
}

foundation::Data SecKey::applicationLabel() const {
    auto publicHalf = publicKey();
    return publicHalf ? foundation::digest(foundation::DigestAlgorithm::SHA1, publicHalf->externalRepresentation())
                      : foundation::Data{};
}

std::string SecKey::description() const {
    return foundation::format("<SecKey: RSA %d bits, %s>", sizeInBits(), isPrivate_ ? "private" : "public");
}

}  // namespace security
