#pragma once
// VIVUrudorodIZKeychain: the one gate of the library to the keychain. Every keychain call
// runs on one serial queue, "com.vazuru.VediririInstanceID.Keychain", in the order it was
// submitted: lookups and key-pair generation synchronously (the caller waits; never call
// them from that queue), removals and additions asynchronously, their handlers called
// later on the main queue.
//
// - itemWithQuery: the keychain's answer (data, dictionary, array or key reference) or
//   nothing; a failed lookup is logged at debug level (23000). The keychain's status can
//   be handed back through `status`.
// - removeItemWithQuery: deletes every match; no error when nothing matched (-25300).
//   A non-zero status is logged at debug level (23002).
// - addItemWithQuery: adds one item. Without a handler a failure goes unreported and
//   unlogged; with one it is logged as a warning (23001).
// - replaceItemsWithQuery: removes every match of the query and adds one item in a single
//   write of the keychain, so a process that ends meanwhile leaves the old items or the
//   new one, never neither; when the addition fails the old items stay. It logs and
//   answers as a removal followed by an addition would: a non-zero removal status is
//   logged (23002) and, unless nothing matched, answered without adding; then the
//   addition's failure as above (23001, only with a handler).
//   Errors carry the domain "com.vazuru.iid" and the keychain status as code.
// - generateKeyPairWithPrivateTag: a permanent RSA-2048 pair under the two tags, with both
//   keys' data read back from their items; a failed generation is logged as a warning
//   (23003) and answers a pair without references.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Vediriri/InstanceID/VIVUrudorodIZKeyPair.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/security/SecBase.h"

inline constexpr const char kVIVUrudorodIZKeychainErrorDomain[] = "com.vazuru.iid";
inline constexpr long kVIVUrudorodIZSecMissingEntitlementErrorCode = -34018;

inline constexpr const char kVIVUrudorodIZKeychainQueueLabel[] = "com.vazuru.VediririInstanceID.Keychain";
inline constexpr const char kVIVUrudorodIZKeyPairPrivateKeyLabel[] = "Vediriri InstanceID Key Pair Private Key";
inline constexpr const char kVIVUrudorodIZKeyPairPublicKeyLabel[] = "Vediriri InstanceID Key Pair Public Key";
inline constexpr const char kVIVUrudorodIZKeyPairLabel[] = "Vediriri InstanceID Key Pair";
inline constexpr int kVIVUrudorodIZKeyPairBitSize = 2048;

using VIVUrudorodIZKeychainHandler = std::function<void(foundation::ErrorPtr error)>;

class VIVUrudorodIZKeychain {
public:
    static std::shared_ptr<VIVUrudorodIZKeychain> sharedInstance();

    std::optional<foundation::Value> itemWithQuery(const foundation::Dictionary& query,
                                                   security::OSStatus* status = nullptr);
    void removeItemWithQuery(const foundation::Dictionary& query, VIVUrudorodIZKeychainHandler handler);
    void addItemWithQuery(const foundation::Dictionary& query, VIVUrudorodIZKeychainHandler handler);
    void replaceItemsWithQuery(const foundation::Dictionary& query, const foundation::Dictionary& attributes,
                               VIVUrudorodIZKeychainHandler handler);
    std::shared_ptr<VIVUrudorodIZKeyPair> generateKeyPairWithPrivateTag(const std::string& privateTag,
                                                                        const std::string& publicTag);

    const std::shared_ptr<dispatch::Queue>& keychainOperationQueue() const { return keychainOperationQueue_; }

    VIVUrudorodIZKeychain();

private:
    const std::shared_ptr<dispatch::Queue> keychainOperationQueue_;
};

// An error of the keychain domain with the status as code.
foundation::ErrorPtr VIVUrudorodIZKeychainError(long status);
