#pragma once
// The key pair's tags, keychain queries and the instance ID derived from the public key.
//
// Tags: the current ones are "com.vazuru.iid.keypair.public-" / ".private-" followed by
// the app identifier, computed once per process (they ignore the subtype); the legacy
// ones of earlier releases are "com.vazuru.iid-<subtype>|P|" and "...|K|". The creation
// time of a subtype's pair is kept under "<subtype>|S|cre".
//
// The instance ID: SHA-1 of the public key's data, the first byte's high four bits set to
// 0111, the first 8 bytes as base64url without padding: 11 characters starting with c, d,
// e or f.

#include <optional>
#include <string>

#include "Vediriri/InstanceID/VIVUrudorodIZKeyPair.h"
#include "platform/foundation/Value.h"
#include "platform/security/SecBase.h"

std::string VIVUrudorodIZPublicTagWithSubtype(const std::string& subtype);
std::string VIVUrudorodIZPrivateTagWithSubtype(const std::string& subtype);
std::string VIVUrudorodIZLegacyPublicTagWithSubtype(const std::string& subtype);
std::string VIVUrudorodIZLegacyPrivateTagWithSubtype(const std::string& subtype);
std::string VIVUrudorodIZCreationTimeKeyWithSubtype(const std::string& subtype);

// {class key, application tag = the tag's bytes, key type RSA} and, when a result is
// asked for, return-data (`returnData`) or return-reference.
foundation::Dictionary VIVUrudorodIZKeyPairQuery(const std::string& tag, bool addReturnAttr, bool returnData);

// The key's data under the tag; nothing for an empty tag or a missing item.
std::optional<foundation::Data> VIVUrudorodIZKeyDataWithTag(const std::string& tag);
// The key under the tag, or null; `status` receives the keychain's status when given.
security::SecKeyRef VIVUrudorodIZCachedKeyRefWithTag(const std::string& tag, security::OSStatus* status = nullptr);
// Whether the data under both tags is present and equal.
bool VIVUrudorodIZHasMigratedKeyPair(const std::string& legacyPublicKeyTag, const std::string& newPublicKeyTag);

foundation::Data VIVUrudorodIZSHA1(const foundation::Data& data);
std::string VIVUrudorodIZWebSafeBase64(const foundation::Data& data);
// The instance ID, or nothing (logged, 9002) when the pair has no public key or no data for it.
std::optional<std::string> VIVUrudorodIZAppIdentity(const VIVUrudorodIZKeyPair& keyPair);
