/*
 * Builds the tags and keychain queries for an RSA pair, reads keys back through the shared
 * keychain wrapper and hashes public key data into the instance ID. A tag goes into the query
 * builder, the query goes to the wrapper, and the answer comes back as raw data or as a key
 * reference. The state held here is the two current tags, filled on first use under one mutex. The
 * ID is computed afresh on each call, so the same public key data gives the same ID.
 */
#include "Vediriri/InstanceID/VIVUrudorodIZKeyPairUtilities.h"

#include "Vediriri/InstanceID/VIVUrudorodIZKeychain.h"
#include "Vediriri/InstanceID/VIVUrudorodIZLogger.h"
#include "Vediriri/InstanceID/VIVUrudorodIZStringEncoding.h"
#include "Vediriri/InstanceID/VIVUrudorodIZUtilities.h"
#include "Vediriri/InstanceID/detail/KeyPairTags.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/NeverDestroyed.h"

namespace {

// Stored items are found by these exact strings, so a changed prefix or suffix would make lookups
// miss pairs and creation times already saved.
constexpr const char kPublicTagPrefix[] = "com.vazuru.iid.keypair.public-";
constexpr const char kPrivateTagPrefix[] = "com.vazuru.iid.keypair.private-";
constexpr const char kLegacyTagPrefix[] = "com.vazuru.iid-";
constexpr const char kLegacyPublicTagSuffix[] = "|P|";
constexpr const char kLegacyPrivateTagSuffix[] = "|K|";
constexpr const char kCreationTimeSeparator[] = "|S|";
constexpr const char kCreationTimeSuffix[] = "cre";
// 8 bytes are 64 bits: ten full six-bit groups and one of four bits, hence 11 characters unpadded.
constexpr size_t kInstanceIDBytes = 8;

// The current tags, made once per process from the app identifier (tests may forget them).
struct CurrentTags {
    dispatch::Mutex mutex;
    std::optional<std::string> publicTag GUARDED_BY(mutex);
    std::optional<std::string> privateTag GUARDED_BY(mutex);
};

CurrentTags& currentTags() {
    static foundation::NeverDestroyed<CurrentTags> tags;
    return *tags;
}

// The member pointer picks which tag to fill. Check and fill happen under one lock, and the caller
// gets a copy made before the lock is released, so a later reset cannot change a string already
// handed out.
std::string currentTag(std::optional<std::string> CurrentTags::*tag, const char* prefix) {
    auto& tags = currentTags();
    dispatch::MutexLock lock(tags.mutex);
    if (!(tags.*tag)) tags.*tag = std::string(prefix) + VIVUrudorodIZAppIdentifier();
    return *(tags.*tag);
}

}  // namespace

namespace vediriri_instanceid::detail {

void forgetKeyPairTags() {
    auto& tags = currentTags();
    dispatch::MutexLock lock(tags.mutex);
    tags.publicTag.reset();
    tags.privateTag.reset();
}

}  // namespace vediriri_instanceid::detail

std::string VIVUrudorodIZPublicTagWithSubtype(const std::string& /*subtype*/) {
    return currentTag(&CurrentTags::publicTag, kPublicTagPrefix);
}

std::string VIVUrudorodIZPrivateTagWithSubtype(const std::string& /*subtype*/) {
    return currentTag(&CurrentTags::privateTag, kPrivateTagPrefix);
}

std::string VIVUrudorodIZLegacyPublicTagWithSubtype(const std::string& subtype) {
    return foundation::format("%@%@%@", kLegacyTagPrefix, subtype, kLegacyPublicTagSuffix);
}

std::string VIVUrudorodIZLegacyPrivateTagWithSubtype(const std::string& subtype) {
    return foundation::format("%@%@%@", kLegacyTagPrefix, subtype, kLegacyPrivateTagSuffix);
}

std::string VIVUrudorodIZCreationTimeKeyWithSubtype(const std::string& subtype) {
    return foundation::format("%@%@%@", subtype, kCreationTimeSeparator, kCreationTimeSuffix);
}

// `returnData` counts only when `addReturnAttr` is true; without it the query just matches items,
// as a deletion needs.
foundation::Dictionary VIVUrudorodIZKeyPairQuery(const std::string& tag, bool addReturnAttr, bool returnData) {
    foundation::Dictionary query{
        {security::kSecClass, security::kSecClassKey},
        {security::kSecAttrApplicationTag, foundation::Data(tag.begin(), tag.end())},
        {security::kSecAttrKeyType, security::kSecAttrKeyTypeRSA},
    };
    if (addReturnAttr) query[returnData ? security::kSecReturnData : security::kSecReturnRef] = true;
    return query;
}

std::optional<foundation::Data> VIVUrudorodIZKeyDataWithTag(const std::string& tag) {
    if (tag.empty()) return std::nullopt;
    auto item = VIVUrudorodIZKeychain::sharedInstance()->itemWithQuery(VIVUrudorodIZKeyPairQuery(tag, true, true));
    if (!item || !item->data()) return std::nullopt;
    return *item->data();
}

// An empty tag returns before `status` is written, so the caller must initialise it. Otherwise
// null covers both a missing item and a refused lookup, and only the status tells them apart.
security::SecKeyRef VIVUrudorodIZCachedKeyRefWithTag(const std::string& tag, security::OSStatus* status) {
    if (tag.empty()) return nullptr;
    auto item =
        VIVUrudorodIZKeychain::sharedInstance()->itemWithQuery(VIVUrudorodIZKeyPairQuery(tag, true, false), status);
    return item ? item->objectAs<security::SecKey>() : nullptr;
}

bool VIVUrudorodIZHasMigratedKeyPair(const std::string& legacyPublicKeyTag, const std::string& newPublicKeyTag) {
    auto legacyData = VIVUrudorodIZKeyDataWithTag(legacyPublicKeyTag);
    auto newData = VIVUrudorodIZKeyDataWithTag(newPublicKeyTag);
    // Two absent items do not count as equal: both must be present before the bytes are compared.
    return legacyData && newData && *legacyData == *newData;
}

foundation::Data VIVUrudorodIZSHA1(const foundation::Data& data) {
    return foundation::digest(foundation::DigestAlgorithm::SHA1, data);
}

std::string VIVUrudorodIZWebSafeBase64(const foundation::Data& data) {
    auto encoding = VIVUrudorodIZStringEncoding::rfc4648Base64WebsafeStringEncoding();
    encoding->setDoPad(false);
    return encoding->encode(data).value_or(std::string());
}

std::optional<std::string> VIVUrudorodIZAppIdentity(const VIVUrudorodIZKeyPair& keyPair) {
    // Without the key's data every device would hash the same empty bytes to one shared ID.
    if (!keyPair.publicKey() || keyPair.publicKeyData().empty()) {
        VIVUrudorodIZSharedLogger()->logFuncError(__func__, kVIVUrudorodIZMessageCodeKeyPair002,
                                                  "Unable to create a valid asymmetric crypto key");
        return std::nullopt;
    }
    foundation::Data digest = VIVUrudorodIZSHA1(keyPair.publicKeyData());
    // A full SHA-1 digest has 20 bytes; the check guards the access to the first byte and ensures
    // that the resize only shortens.
    if (digest.size() < kInstanceIDBytes) return std::nullopt;
    // High four bits 0111: the first character is always one of c, d, e and f.
    digest[0] = static_cast<uint8_t>((digest[0] & 0x0F) | 0x70);
    // For example, a first byte 0xA3 has become 0x73, whose top six bits 011100 are 28, the letter
    // c.
    digest.resize(kInstanceIDBytes);
    return VIVUrudorodIZWebSafeBase64(digest);
}
