#pragma once
// VIVUrudorodIZKeyPair: the installation's RSA key pair: both key references and both
// keys' data as read back from their keychain items. Valid when both references are
// present; the data plays no part in that. Immutable once made.

#include "platform/foundation/Value.h"
#include "platform/security/SecKey.h"

class VIVUrudorodIZKeyPair {
public:
    // initWithPrivateKey:publicKey:publicKeyData:privateKeyData: (takes over both references)
    VIVUrudorodIZKeyPair(security::SecKeyRef privateKey, security::SecKeyRef publicKey, foundation::Data publicKeyData,
                         foundation::Data privateKeyData)
        : privateKey_(std::move(privateKey)), publicKey_(std::move(publicKey)),
          publicKeyData_(std::move(publicKeyData)), privateKeyData_(std::move(privateKeyData)) {}

    bool isValid() const { return privateKey_ && publicKey_; }

    const security::SecKeyRef& privateKey() const { return privateKey_; }
    const security::SecKeyRef& publicKey() const { return publicKey_; }
    const foundation::Data& publicKeyData() const { return publicKeyData_; }
    const foundation::Data& privateKeyData() const { return privateKeyData_; }

private:
    const security::SecKeyRef privateKey_;
    const security::SecKeyRef publicKey_;
    const foundation::Data publicKeyData_;
    const foundation::Data privateKeyData_;
};
