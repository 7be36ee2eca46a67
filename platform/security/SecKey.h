#pragma once
// security::SecKey: an RSA key held in memory (OpenSSL), private or public.
//
// The external representation is PKCS#1 DER: RSAPublicKey for a public key,
// RSAPrivateKey for a private one. It is the form stored in the keychain and the bytes
// a key item's data answers; it never changes, so whatever is derived from a key's data
// (the application label here, identifiers elsewhere) stays stable.

#include <memory>
#include <string>

#include "platform/foundation/Value.h"

struct evp_pkey_st;

namespace security {

class SecKey;
using SecKeyRef = std::shared_ptr<SecKey>;

class SecKey {
public:
    // A new RSA private key of `bits`; null when OpenSSL fails.
    static SecKeyRef generateRSA(int bits);
    // A key from its external representation; null when the bytes are not one.
    static SecKeyRef createWithData(const foundation::Data& der, bool isPrivate);

    SecKey(std::shared_ptr<evp_pkey_st> key, bool isPrivate);

    bool isPrivate() const { return isPrivate_; }
    int sizeInBits() const;
    // The public half (a private key's, or the key itself when it is public).
    SecKeyRef publicKey() const;
    foundation::Data externalRepresentation() const;
    // SHA-1 of the public half's external representation: how the keychain tells keys apart.
    foundation::Data applicationLabel() const;
    std::string description() const;

private:
    std::shared_ptr<evp_pkey_st> key_;
    bool isPrivate_;
};

// The platform's names for the operations above.
inline foundation::Data SecKeyCopyExternalRepresentationForTesting(const SecKeyRef& key) {
    return key ? key->externalRepresentation() : foundation::Data{};
}

}  // namespace security
