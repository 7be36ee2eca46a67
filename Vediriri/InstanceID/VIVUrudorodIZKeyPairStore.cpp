/*
 * Keeps the installation's RSA key pair: the keys live in the keychain under tags, their creation
 * time in a plist, and the loaded pair in keyPair_. loadKeyPairWithError is the main path: it
 * answers from memory, then from the keychain, and otherwise generates and saves a new pair. The
 * plist decides whether keychain keys count as this installation's, so loading checks it before it
 * looks for them. Loading holds loadMutex_ and takes keyPairMutex_ inside it, so the two must be
 * locked in that order. Keychain deletions and copies finish later, through handlers.
 */
#include "Vediriri/InstanceID/VIVUrudorodIZKeyPairStore.h"

#include "Vediriri/InstanceID/VIVUrudorodIZErrors.h"
#include "Vediriri/InstanceID/VIVUrudorodIZKeyPairUtilities.h"
#include "Vediriri/InstanceID/VIVUrudorodIZLogger.h"
#include "Vediriri/InstanceID/VIVUrudorodIZUtilities.h"

namespace {

using foundation::Error;
using foundation::ErrorPtr;

// Once this many lookups have been refused for a missing entitlement, loadKeyPairWithError stops
// asking the keychain.
constexpr int64_t kMaxKeychainEntitlementsErrors = 3;

// Lets callers pass null when they do not want the error. Reporting an empty Error clears what was
// there.
void report(Error* error, Error value) {
    if (error) *error = std::move(value);
}

// Runs two keychain steps in order; the handler gets the error of the second, else of the
// first, else null, once the second has finished.
using KeychainStep = std::function<void(VIVUrudorodIZKeychainHandler)>;
void runInOrder(const KeychainStep& first, const KeychainStep& second, VIVUrudorodIZKeychainHandler handler) {
    // Both steps' handlers run on the main queue, the first one's before the second's.
    auto kept = std::make_shared<ErrorPtr>();
    // The first step's error is only noted, in shared storage that outlives this call. The second
    // step is issued without waiting for that handler, and it runs even if the first step fails.
    first([kept](ErrorPtr error) {
        if (error) *kept = error;
    });
    second([kept, handler](ErrorPtr error) {
        if (error) *kept = error;
        if (handler) handler(*kept);
    });
}

// Replaces the key stored under the tag. The old item is removed first because the keychain
// refuses to add an item that duplicates an existing one. A failed removal does not stop the add,
// but its error is what the handler gets when the add itself succeeds.
void storeKeyRef(const security::SecKeyRef& keyRef, const std::string& tag, VIVUrudorodIZKeychainHandler handler) {
    auto keychain = VIVUrudorodIZKeychain::sharedInstance();
    foundation::Dictionary addQuery{
        {security::kSecClass, security::kSecClassKey},
        {security::kSecAttrApplicationTag, foundation::Data(tag.begin(), tag.end())},
        {security::kSecValueRef, foundation::Value::object(keyRef)},
        {security::kSecAttrAccessible, security::kSecAttrAccessibleAlwaysThisDeviceOnly},
    };
    runInOrder([keychain,
                tag](auto done) { keychain->removeItemWithQuery(VIVUrudorodIZKeyPairQuery(tag, true, false), done); },
               [keychain, addQuery](auto done) { keychain->addItemWithQuery(addQuery, done); }, std::move(handler));
}

}  // namespace

VIVUrudorodIZKeyPairStore::VIVUrudorodIZKeyPairStore()
    : plist_(std::make_shared<VIVUrudorodIZBackupExcludedPlist>(keyStoreFileName(), kVIVUrudorodIZSubDirectoryName)) {}

std::shared_ptr<VIVUrudorodIZKeyPair> VIVUrudorodIZKeyPairStore::keyPair() const {
    // A lock apart from loadMutex_, because loadKeyPairWithError calls this method and setKeyPair
    // while it already holds that one.
    dispatch::MutexLock lock(keyPairMutex_);
    return keyPair_;
}

void VIVUrudorodIZKeyPairStore::setKeyPair(std::shared_ptr<VIVUrudorodIZKeyPair> keyPair) {
    dispatch::MutexLock lock(keyPairMutex_);
    keyPair_ = std::move(keyPair);
}

int64_t VIVUrudorodIZKeyPairStore::keychainEntitlementsErrorCount() const {
    // A load holds this lock from start to end, so the call waits for one in progress and must not
    // be made from within it.
    dispatch::MutexLock lock(loadMutex_);
    return keychainEntitlementsErrorCount_;
}

// Uses the plist file as the mark of a known installation, and answers true when the saved pair
// was given up. It may return before the keychain work it starts has finished.
bool VIVUrudorodIZKeyPairStore::invalidateKeyPairsIfNeeded() {
    if (plist_->doesFileExist()) {
        migrateKeyPairCacheIfNeededWithHandler(nullptr);
        return false;
    }
    // First launch, or a reinstall that kept the keychain: the old pair is not this
    // installation's.
    deleteSavedKeyPairWithSubtype(kVIVUrudorodIZKeyPairSubType, nullptr);
    return true;
}

std::optional<std::string> VIVUrudorodIZKeyPairStore::appIdentityWithError(Error* error) {
    Error loadError;
    auto pair = loadKeyPairWithError(&loadError);
    if (!pair) {
        VIVUrudorodIZSharedLogger()->logFuncError(
            __func__, kVIVUrudorodIZMessageCodeKeyPairStore009, "Keypair could not be loaded from Keychain. Error: %@",
            VIVUrudorodIZHasError(loadError) ? foundation::FormatArg(loadError) : foundation::FormatArg(nullptr));
        report(error, loadError);
        return std::nullopt;
    }
    // Clears whatever the caller's variable held before, so that after this point it can only show
    // a problem with the identity itself.
    report(error, Error());
    auto identity = VIVUrudorodIZAppIdentity(*pair);
    // An empty identity is reported as an error but still returned as it is, so a caller has to
    // check for an empty string as well as for nullopt.
    if (!identity || identity->empty()) report(error, errorWithVIVUrudorodIZErrorCode(kVIVUrudorodIZErrorCodeUnknown));
    return identity;
}

std::shared_ptr<VIVUrudorodIZKeyPair> VIVUrudorodIZKeyPairStore::loadKeyPairWithError(Error* error) {
    // Held for the whole load, so two threads cannot both find no pair and generate one each: the
    // second waits, then finds the first one's pair in memory.
    dispatch::MutexLock lock(loadMutex_);
    if (auto pair = keyPair(); pair && pair->isValid()) return pair;
    // Reached only without a valid pair in memory. It returns null and leaves the caller's error
    // as it was.
    if (keychainEntitlementsErrorCount_ >= kMaxKeychainEntitlementsErrors) {
        VIVUrudorodIZSharedLogger()->logFuncDebug(
            __func__, kVIVUrudorodIZMessageCodeKeyPairStore002,
            "Keychain not accessible, Entitlements missing error (-34018). Will not check token in cache.");
        return nullptr;
    }
    // A local error, so that its code can be examined below even when the caller passed null.
    Error reported;
    if (!keyPair()) setKeyPair(validCachedKeyPairWithSubtype(kVIVUrudorodIZKeyPairSubType, &reported));
    // If generation fails as well, for example, three refused loads bring the count to 3 and the
    // fourth returns at the check above.
    if (reported.code == kVIVUrudorodIZSecMissingEntitlementErrorCode) ++keychainEntitlementsErrorCount_;
    // The last resort, after memory and keychain. Once new keys exist, generation clears the
    // lookup's error from the local variable; if the keychain yields no valid keys, the lookup's
    // error is still there and goes to the caller.
    if (!keyPair()) {
        setKeyPair(generateAndSaveKeyWithSubtype(kVIVUrudorodIZKeyPairSubType, VIVUrudorodIZCurrentTimestampInSeconds(),
                                                 &reported));
    }
    report(error, reported);
    return keyPair();
}

// Two steps must both succeed: the keys go into the keychain under the subtype's tags, then their
// creation time goes into the plist. The new pair is only returned; putting it in keyPair_ is left
// to the caller.
std::shared_ptr<VIVUrudorodIZKeyPair> VIVUrudorodIZKeyPairStore::generateAndSaveKeyWithSubtype(
    const std::string& subtype, int64_t creationTime, Error* error) {
    std::string privateTag = VIVUrudorodIZPrivateTagWithSubtype(subtype);
    std::string publicTag = VIVUrudorodIZPublicTagWithSubtype(subtype);
    auto pair = VIVUrudorodIZKeychain::sharedInstance()->generateKeyPairWithPrivateTag(privateTag, publicTag);
    if (!pair->isValid()) {
        VIVUrudorodIZSharedLogger()->logFuncError(__func__, kVIVUrudorodIZMessageCodeKeyPairStore003,
                                                  "Unable to generate keypair.");
        return nullptr;
    }

    report(error, Error());
    // The existing contents are read first, so entries under other keys survive the rewrite and
    // only this subtype's creation time is added or replaced.
    foundation::Dictionary contents = plist_->contentAsDictionary().value_or(foundation::Dictionary{});
    contents[VIVUrudorodIZCreationTimeKeyWithSubtype(subtype)] = foundation::Value(creationTime);
    Error writeError;
    if (!plist_->writeDictionary(contents, &writeError)) {
        // Keys without their creation time would be taken for another installation's.
        deleteKeyPairWithPrivateTag(privateTag, publicTag, nullptr);
        VIVUrudorodIZSharedLogger()->logFuncError(
            __func__, kVIVUrudorodIZMessageCodeKeyPairStore004, "Failed to save keypair data to plist %@",
            VIVUrudorodIZHasError(writeError) ? foundation::FormatArg(writeError) : foundation::FormatArg(""));
        report(error, writeError);
        return nullptr;
    }
    return pair;
}

std::shared_ptr<VIVUrudorodIZKeyPair> VIVUrudorodIZKeyPairStore::validCachedKeyPairWithSubtype(
    const std::string& subtype, Error* error) {
    auto contents = plist_->contentAsDictionary();
    // Keys without a recorded creation time may be left over from another installation, so the
    // keychain is not even asked for them.
    if (!contents || !contents->count(VIVUrudorodIZCreationTimeKeyWithSubtype(subtype))) {
        report(error, errorWithVIVUrudorodIZErrorCode(kVIVUrudorodIZErrorCodeInvalidKeyPairCreationTime));
        return nullptr;
    }
    return cachedKeyPairWithSubtype(subtype, error);
}

std::shared_ptr<VIVUrudorodIZKeyPair> VIVUrudorodIZKeyPairStore::cachedKeyPairWithSubtype(const std::string& subtype,
                                                                                          Error* error) {
    return keyPairForPrivateKeyTag(VIVUrudorodIZPrivateTagWithSubtype(subtype),
                                   VIVUrudorodIZPublicTagWithSubtype(subtype), error);
}

// A question with a side effect: when no pair is found, the plist is deleted too. With the file
// gone, invalidateKeyPairsIfNeeded takes the branch that deletes the saved keys. Unlike loading,
// this lookup does not ask for a creation time and does not fill keyPair_.
bool VIVUrudorodIZKeyPairStore::hasCachedKeyPairs() {
    Error lookupError;
    if (cachedKeyPairWithSubtype(kVIVUrudorodIZKeyPairSubType, &lookupError)) return true;
    if (VIVUrudorodIZHasError(lookupError)) {
        VIVUrudorodIZSharedLogger()->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeKeyPairStore000,
                                                  "Failed to get the cached keyPair %@", lookupError);
    }
    Error removeError;
    if (!removeKeyPairCreationTimePlistWithError(&removeError)) {
        VIVUrudorodIZSharedLogger()->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeKeyPairStore001,
                                                  "Failed to remove keyPair creationTime plist %@", removeError);
    }
    return false;
}

// Reads both keys straight from the keychain and gives a pair only when both references are found.
// Success does not write to the error, so a caller that tests it has to start with an empty one.
std::shared_ptr<VIVUrudorodIZKeyPair> VIVUrudorodIZKeyPairStore::keyPairForPrivateKeyTag(const std::string& privateTag,
                                                                                         const std::string& publicTag,
                                                                                         Error* error) {
    if (privateTag.empty() || publicTag.empty()) {
        report(error, errorWithVIVUrudorodIZErrorCode(kVIVUrudorodIZErrorCodeInvalidKeyPairTags));
        return nullptr;
    }
    security::OSStatus privateStatus = security::errSecSuccess;
    security::OSStatus publicStatus = security::errSecSuccess;
    // Both keys are asked for before the result is judged, so that a refusal of either one is
    // noticed: a private key that is merely missing together with a refused public key still gives
    // the entitlement error.
    auto privateKey = VIVUrudorodIZCachedKeyRefWithTag(privateTag, &privateStatus);
    auto publicKey = VIVUrudorodIZCachedKeyRefWithTag(publicTag, &publicStatus);
    if (!privateKey || !publicKey) {
        // A keychain that refuses the app (missing entitlement) is told apart from a missing
        // key, so that loading can stop asking it.
        bool refused = privateStatus == kVIVUrudorodIZSecMissingEntitlementErrorCode ||
                       publicStatus == kVIVUrudorodIZSecMissingEntitlementErrorCode;
        report(error, refused ? *VIVUrudorodIZKeychainError(kVIVUrudorodIZSecMissingEntitlementErrorCode)
                              : errorWithVIVUrudorodIZErrorCode(kVIVUrudorodIZErrorCodeMissingKeyPair));
        VIVUrudorodIZSharedLogger()->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeKeyPair000,
                                                  "No keypair info is found with tag %@", privateTag);
        return nullptr;
    }
    // Data that cannot be read does not fail the lookup; it becomes an empty value in the pair.
    auto publicKeyData = VIVUrudorodIZKeyDataWithTag(publicTag);
    auto privateKeyData = VIVUrudorodIZKeyDataWithTag(privateTag);
    return std::make_shared<VIVUrudorodIZKeyPair>(privateKey, publicKey, publicKeyData.value_or(foundation::Data{}),
                                                  privateKeyData.value_or(foundation::Data{}));
}

// Copies a pair stored under the legacy tags to the current ones. With nothing to copy, the
// handler runs at once on the caller's thread; otherwise it runs after both keys have been stored.
// The legacy items stay in place, so later calls find them again and rely on the comparison with
// the current tag to stop.
void VIVUrudorodIZKeyPairStore::migrateKeyPairCacheIfNeededWithHandler(VIVUrudorodIZKeychainHandler handler) {
    std::string legacyPublicTag = VIVUrudorodIZLegacyPublicTagWithSubtype(kVIVUrudorodIZKeyPairSubType);
    auto legacyPair = keyPairForPrivateKeyTag(VIVUrudorodIZLegacyPrivateTagWithSubtype(kVIVUrudorodIZKeyPairSubType),
                                              legacyPublicTag, nullptr);
    if (!legacyPair || !legacyPair->isValid()) {
        VIVUrudorodIZSharedLogger()->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeKeyPair006,
                                                  "There's no legacy keypair so no need to do migration.");
        if (handler) handler(nullptr);
        return;
    }
    std::string publicTag = VIVUrudorodIZPublicTagWithSubtype(kVIVUrudorodIZKeyPairSubType);
    std::string privateTag = VIVUrudorodIZPrivateTagWithSubtype(kVIVUrudorodIZKeyPairSubType);
    if (VIVUrudorodIZHasMigratedKeyPair(legacyPublicTag, publicTag)) {
        if (handler) handler(nullptr);
        return;
    }

    // Set before the copies are made, so that a load in the meantime gets the legacy pair from
    // memory instead of generating a new one.
    setKeyPair(legacyPair);
    auto logFailure = [](const ErrorPtr& error) {
        if (error) {
            VIVUrudorodIZSharedLogger()->logFuncError(__func__, kVIVUrudorodIZMessageCodeKeyPair004,
                                                      "Unable to migrate key pair from legacy ones.");
        }
    };
    // The private key is stored once the public one has been answered, whether or not that worked,
    // and the captured legacyPair keeps its reference alive until then. If only the public key
    // fails, the handler gets that error; if both fail, it gets the private key's.
    storeKeyRef(legacyPair->publicKey(), publicTag,
                [legacyPair, privateTag, logFailure, handler](ErrorPtr publicError) {
                    logFailure(publicError);
                    storeKeyRef(legacyPair->privateKey(), privateTag,
                                [publicError, logFailure, handler](ErrorPtr privateError) {
                                    logFailure(privateError);
                                    if (handler) handler(privateError ? privateError : publicError);
                                });
                });
}

void VIVUrudorodIZKeyPairStore::deleteSavedKeyPairWithSubtype(const std::string& subtype,
                                                              VIVUrudorodIZKeychainHandler handler) {
    auto contents = plist_->contentAsDictionary();
    std::string creationTimeKey = VIVUrudorodIZCreationTimeKeyWithSubtype(subtype);
    // The plist is rewritten only when the entry is there, and entries under other keys stay. A
    // failed write is logged but does not stop the deletion.
    if (contents && contents->count(creationTimeKey)) {
        contents->erase(creationTimeKey);
        Error writeError;
        if (!plist_->writeDictionary(*contents, &writeError)) {
            VIVUrudorodIZSharedLogger()->logFuncError(__func__, kVIVUrudorodIZMessageCodeKeyPairStore006,
                                                      "Unable to remove keypair creation time from plist %@",
                                                      writeError);
        }
    }
    // Dropped before the keychain items go, so that keyPair() does not hand out a pair whose keys
    // are being deleted.
    setKeyPair(nullptr);

    std::string legacyPrivateTag = VIVUrudorodIZLegacyPrivateTagWithSubtype(subtype);
    std::string legacyPublicTag = VIVUrudorodIZLegacyPublicTagWithSubtype(subtype);
    deleteKeyPairWithPrivateTag(VIVUrudorodIZPrivateTagWithSubtype(subtype), VIVUrudorodIZPublicTagWithSubtype(subtype),
                                [legacyPrivateTag, legacyPublicTag, handler](ErrorPtr error) {
                                    // Starts after the removal under the current tags has been
                                    // answered, even if that failed. Its own result is not
                                    // reported: the handler gets the error of the first removal.
                                    deleteKeyPairWithPrivateTag(legacyPrivateTag, legacyPublicTag, nullptr);
                                    if (error) {
                                        VIVUrudorodIZSharedLogger()->logFuncError(
                                            __func__, kVIVUrudorodIZMessageCodeKeyPairStore007,
                                            "Unable to remove RSA keypair, error: %@", error);
                                    }
                                    if (handler) handler(error);
                                });
}

// Touches only the keychain; the plist entry and keyPair_ are left to the caller. Both removals
// are attempted, and the handler gets the private key's error if there is one, else the public
// key's.
void VIVUrudorodIZKeyPairStore::deleteKeyPairWithPrivateTag(const std::string& privateTag, const std::string& publicTag,
                                                            VIVUrudorodIZKeychainHandler handler) {
    auto keychain = VIVUrudorodIZKeychain::sharedInstance();
    runInOrder(
        [keychain, publicTag](auto done) {
            keychain->removeItemWithQuery(VIVUrudorodIZKeyPairQuery(publicTag, false, false), done);
        },
        [keychain, privateTag](auto done) {
            keychain->removeItemWithQuery(VIVUrudorodIZKeyPairQuery(privateTag, false, false), done);
        },
        std::move(handler));
}

// Deletes the whole file and with it the creation times of all subtypes, where
// deleteSavedKeyPairWithSubtype takes out a single entry. Afterwards validCachedKeyPairWithSubtype
// rejects keychain keys until a creation time is written again.
bool VIVUrudorodIZKeyPairStore::removeKeyPairCreationTimePlistWithError(Error* error) {
    if (!plist_->deleteFile(error)) {
        VIVUrudorodIZSharedLogger()->logFuncError(__func__, kVIVUrudorodIZMessageCodeKeyPairStore008,
                                                  "Unable to delete keypair creation times plist");
        return false;
    }
    return true;
}
