/*
 * Runs keychain lookups, changes and key generation on one queue, so that they take effect in the
 * order they were requested. Lookups and generation block the caller until they are done, while
 * removals, additions and replacements return at once and report to an optional handler on the
 * main queue. Non-zero statuses of changes become errors in a single domain. Because the blocking
 * methods wait on the keychain queue, they must not be called from a block already running on it.
 */
#include "Vediriri/InstanceID/VIVUrudorodIZKeychain.h"

#include "Vediriri/InstanceID/VIVUrudorodIZKeyPairUtilities.h"
#include "Vediriri/InstanceID/VIVUrudorodIZLogger.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/security/SecItem.h"

namespace {

using foundation::Dictionary;
using foundation::Value;

// The handler is copied into the block and called there unchecked, so callers test for a null
// handler first.
void callOnMainQueue(const VIVUrudorodIZKeychainHandler& handler, foundation::ErrorPtr error) {
    dispatch::Queue::main()->async([handler, error] { handler(error); });
}

// Logs a removal's non-zero status (also when nothing matched) and answers its error:
// none when it removed something or found nothing to remove.
foundation::ErrorPtr removalError(security::OSStatus status, const Dictionary& query) {
    if (status == security::errSecSuccess) return nullptr;
    // The method name is spelled out because `__func__` would name this helper instead.
    VIVUrudorodIZSharedLogger()->logFuncDebug(
        "removeItemWithQuery", kVIVUrudorodIZMessageCodeKeychain002,
        "Couldn't delete item from Keychain OSStatus: %d with the keychain query %@", status, Value(query));
    return status == security::errSecItemNotFound ? nullptr : VIVUrudorodIZKeychainError(status);
}

// Logs a failed addition as a warning and answers its error. Only for additions with a
// handler: without one a failure goes unlogged.
foundation::ErrorPtr additionError(security::OSStatus status) {
    if (status == security::errSecSuccess) return nullptr;
    VIVUrudorodIZSharedLogger()->logFuncWarning("addItemWithQuery", kVIVUrudorodIZMessageCodeKeychain001,
                                                "Couldn't add item to Keychain OSStatus: %d", status);
    return VIVUrudorodIZKeychainError(status);
}

foundation::Data utf8(const std::string& text) { return foundation::Data(text.begin(), text.end()); }

// The permanent flag makes key generation store the key in the keychain, which is what lets it be
// found by tag later. The tag is written as bytes, the same form the key pair query uses; the two
// must agree or lookups would miss the key. The accessibility class keeps the item readable while
// the device is locked and out of transfers to another device.
Dictionary keyAttributes(const std::string& tag, const char* label) {
    return {{security::kSecAttrIsPermanent, true},
            {security::kSecAttrApplicationTag, utf8(tag)},
            {security::kSecAttrLabel, label},
            {security::kSecAttrAccessible, security::kSecAttrAccessibleAlwaysThisDeviceOnly}};
}

// A missing item and one that holds no data both become empty data, which the instance ID code
// rejects.
foundation::Data dataOf(const std::optional<Value>& item) {
    return item && item->data() ? *item->data() : foundation::Data{};
}

}  // namespace

// The status is kept unchanged as the error code, so callers can compare it with the keychain's
// own constants.
foundation::ErrorPtr VIVUrudorodIZKeychainError(long status) {
    return foundation::makeError(kVIVUrudorodIZKeychainErrorDomain, status);
}

// Callers must share this instance to share its queue; a second instance would have its own, with
// no ordering between the two.
std::shared_ptr<VIVUrudorodIZKeychain> VIVUrudorodIZKeychain::sharedInstance() {
    static const foundation::NeverDestroyed<std::shared_ptr<VIVUrudorodIZKeychain>> instance(
        std::make_shared<VIVUrudorodIZKeychain>());
    return *instance;
}

VIVUrudorodIZKeychain::VIVUrudorodIZKeychain()
    : keychainOperationQueue_(dispatch::Queue::create(kVIVUrudorodIZKeychainQueueLabel)) {}

std::optional<Value> VIVUrudorodIZKeychain::itemWithQuery(const Dictionary& query, security::OSStatus* status) {
    std::optional<Value> item;
    security::OSStatus result = security::errSecSuccess;
    // Waiting on the queue puts the lookup behind changes queued earlier, so it sees their
    // results. It also allows the locals to be captured by reference, as they outlive the block.
    keychainOperationQueue_->sync([&] {
        Value found;
        result = security::SecItemCopyMatching(query, &found);
        if (result == security::errSecSuccess) {
            item = std::move(found);
        } else {
            VIVUrudorodIZSharedLogger()->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeKeychain000,
                                                      "Info is not found in Keychain. OSStatus: %d. Keychain query: %@",
                                                      result, Value(query));
        }
    });
    if (status) *status = result;
    return item;
}

void VIVUrudorodIZKeychain::removeItemWithQuery(const Dictionary& query, VIVUrudorodIZKeychainHandler handler) {
    // The block runs after this method may have returned, so it owns copies of the query and the
    // handler.
    keychainOperationQueue_->async([query, handler = std::move(handler)] {
        auto error = removalError(security::SecItemDelete(query), query);
        if (handler) callOnMainQueue(handler, error);
    });
}

void VIVUrudorodIZKeychain::addItemWithQuery(const Dictionary& query, VIVUrudorodIZKeychainHandler handler) {
    keychainOperationQueue_->async([query, handler = std::move(handler)] {
        security::OSStatus status = security::SecItemAdd(query);
        if (handler) callOnMainQueue(handler, additionError(status));
    });
}

void VIVUrudorodIZKeychain::replaceItemsWithQuery(const Dictionary& query, const Dictionary& attributes,
                                                  VIVUrudorodIZKeychainHandler handler) {
    keychainOperationQueue_->async([query, attributes, handler = std::move(handler)] {
        security::OSStatus removal = security::errSecSuccess;
        // Removal and addition share one block, so no other operation on this queue can come
        // between them, as it could with separate remove and add calls.
        security::OSStatus status = security::SecItemReplace(query, attributes, &removal);
        // Evaluated before the handler check so that a failed removal is logged even when nobody
        // listens.
        auto error = removalError(removal, query);
        if (!handler) return;
        // A removal error takes precedence over the addition's. When nothing matched the query,
        // the removal gives no error and the addition's status decides: a first save with no old
        // item reports null if the addition succeeds.
        callOnMainQueue(handler, error ? error : additionError(status));
    });
}

std::shared_ptr<VIVUrudorodIZKeyPair> VIVUrudorodIZKeychain::generateKeyPairWithPrivateTag(
    const std::string& privateTag, const std::string& publicTag) {
    Dictionary parameters{
        {security::kSecAttrKeyType, security::kSecAttrKeyTypeRSA},
        {security::kSecAttrLabel, kVIVUrudorodIZKeyPairLabel},
        {security::kSecAttrKeySizeInBits, kVIVUrudorodIZKeyPairBitSize},
        {security::kSecPrivateKeyAttrs, keyAttributes(privateTag, kVIVUrudorodIZKeyPairPrivateKeyLabel)},
        {security::kSecPublicKeyAttrs, keyAttributes(publicTag, kVIVUrudorodIZKeyPairPublicKeyLabel)},
    };
    security::SecKeyRef publicKey, privateKey;
    keychainOperationQueue_->sync([&] {
        security::OSStatus status = security::SecKeyGeneratePair(parameters, &publicKey, &privateKey);
        if (status != security::errSecSuccess || !publicKey || !privateKey) {
            VIVUrudorodIZSharedLogger()->logFuncWarning(__func__, kVIVUrudorodIZMessageCodeKeychain003,
                                                        "Couldn't create keypair from Keychain OSStatus: %d", status);
        }
    });
    // The data is read back by tag because generation yields only key references. These lookups
    // stay outside the block above: each waits on the same queue, and waiting from inside it would
    // deadlock.
    auto publicKeyData = dataOf(itemWithQuery(VIVUrudorodIZKeyPairQuery(publicTag, true, true)));
    auto privateKeyData = dataOf(itemWithQuery(VIVUrudorodIZKeyPairQuery(privateTag, true, true)));
    return std::make_shared<VIVUrudorodIZKeyPair>(privateKey, publicKey, std::move(publicKeyData),
                                                  std::move(privateKeyData));
}
