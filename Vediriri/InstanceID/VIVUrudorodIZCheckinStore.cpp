/*
 * Saves, loads, removes and migrates the check-in record, which is split between a plist and a
 * keychain item. Saving and removing both work on the plist first and go on to their normal
 * keychain step only if that succeeded. Loading goes the other way: it builds the record from the
 * keychain's credentials, falls back on the plist's, then lays the plist's values over it. Plist
 * work finishes within the call, while keychain writes and removals report through handlers, so
 * those callbacks hold the shared keychain object themselves and not the store.
 */
#include "Vediriri/InstanceID/VIVUrudorodIZCheckinStore.h"

#include "Vediriri/InstanceID/VIVUrudorodIZErrors.h"
#include "Vediriri/InstanceID/VIVUrudorodIZLogger.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Text.h"

using foundation::Data;
using foundation::Dictionary;

namespace {

// A non-empty string under `key`, if the plist holds one.
std::optional<std::string> credential(const std::optional<Dictionary>& plist, const char* key) {
    // An empty string counts as absent, as does a value of another type, so a caller that gets a
    // value can build a record from it without further checks.
    if (!plist) return std::nullopt;
    auto found = plist->find(key);
    if (found == plist->end() || !found->second.isString() || found->second.string()->empty()) return std::nullopt;
    return *found->second.string();
}

}  // namespace

VIVUrudorodIZCheckinStore::VIVUrudorodIZCheckinStore(const std::string& checkinFileName,
                                                     const std::string& subDirectoryName)
    : VIVUrudorodIZCheckinStore(std::make_shared<VIVUrudorodIZBackupExcludedPlist>(checkinFileName, subDirectoryName),
                                std::make_shared<VIVUrudorodIZAuthKeychain>(kVIVUrudorodIZCheckinKeychainGeneric)) {}

bool VIVUrudorodIZCheckinStore::hasCheckinPlist() const { return plist_->doesFileExist(); }

std::string VIVUrudorodIZCheckinStore::bundleIdentifierForKeychainAccount() {
    return foundation::Bundle::mainBundle()->bundleIdentifier().value_or("");
}

void VIVUrudorodIZCheckinStore::saveCheckinPreferences(
    const std::shared_ptr<VIVUrudorodIZCheckinPreferences>& preferences, VIVUrudorodIZErrorHandler handler) {
    // Taken out before anything is written, so the bytes stored at the end are the ones that
    // passed this check.
    auto keychainContent = preferences->checkinKeychainContent();
    if (!keychainContent) {
        VIVUrudorodIZSharedLogger()->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeCheckinStore000,
                                                  "Failed to get checkin keychain content from memory.");
        if (handler)
            handler(std::make_shared<foundation::Error>(
                errorWithVIVUrudorodIZErrorCode(kVIVUrudorodIZErrorCodeMissingCheckin)));
        return;
    }

    foundation::Error writeError;
    if (!plist_->writeDictionary(preferences->checkinPlistContents(), &writeError)) {
        VIVUrudorodIZSharedLogger()->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeCheckinStore003,
                                                  "Failed to save checkin plist contents.Will delete auth credentials");
        // The credentials go too, so that the keychain does not keep a login for a record whose
        // plist was not saved. Nobody waits for this removal; the handler is given the write error
        // below instead.
        keychain_->removeItemsMatchingService(kVIVUrudorodIZCheckinKeychainService,
                                              bundleIdentifierForKeychainAccount(), nullptr);
        // A failed write without an error of its own (the file was written but could not
        // be excluded from backup) must still read as a failure.
        if (!VIVUrudorodIZHasError(writeError)) {
            writeError = errorWithVIVUrudorodIZErrorCode(kVIVUrudorodIZErrorCodeMissingCheckin);
        }
        if (handler) handler(std::make_shared<foundation::Error>(writeError));
        return;
    }

    VIVUrudorodIZSharedLogger()->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeCheckinStore010,
                                              "Checkin plist file is saved");
    // The plist is already written at this point, so changes to the other values are kept even
    // when the keychain step is skipped.
    if (preferences->hasPreCachedAuthCredentials()) {
        if (handler) handler(nullptr);
        return;
    }
    // The handler is passed on, so it reports the keychain write alone. If that write fails, the
    // plist saved above stays as it is.
    keychain_->setData(Data(keychainContent->begin(), keychainContent->end()), kVIVUrudorodIZCheckinKeychainService,
                       std::nullopt, bundleIdentifierForKeychainAccount(), std::move(handler));
}

std::shared_ptr<VIVUrudorodIZCheckinPreferences> VIVUrudorodIZCheckinStore::cachedCheckinPreferences() {
    std::shared_ptr<VIVUrudorodIZCheckinPreferences> preferences;
    auto item = keychain_->dataForService(kVIVUrudorodIZCheckinKeychainService, bundleIdentifierForKeychainAccount());
    if (item) {
        std::string content(item->begin(), item->end());
        // Bytes that are not valid UTF-8 are treated like a missing item: the record stays null
        // and the plist's credentials are tried instead.
        if (foundation::isValidUTF8(content)) {
            preferences = VIVUrudorodIZCheckinPreferences::preferencesFromKeychainContents(content);
        }
    }
    auto plistContents = plist_->contentAsDictionary();
    auto plistDeviceID = credential(plistContents, kVIVUrudorodIZDeviceAuthIdKey);
    auto plistSecret = credential(plistContents, kVIVUrudorodIZSecretTokenKey);

    // Plists of earlier releases held the credentials themselves, with one more entry.
    constexpr size_t kLegacyPlistEntryCount = 6;
    // With credentials in the keychain, a plist of 6 entries that includes both credentials
    // replaces them, while one of 5 entries, or of 6 with an empty secret, leaves them in place.
    // With none in the keychain the entry count does not matter, only that both strings are there.
    if (!preferences) {
        if (!plistDeviceID || !plistSecret) return nullptr;
        preferences = std::make_shared<VIVUrudorodIZCheckinPreferences>(*plistDeviceID, *plistSecret);
    } else if (plistContents && plistContents->size() == kLegacyPlistEntryCount && plistDeviceID && plistSecret) {
        preferences = std::make_shared<VIVUrudorodIZCheckinPreferences>(*plistDeviceID, *plistSecret);
    }
    // Comes last because the branches above may have replaced the object; applied earlier, the
    // values would go to a record that is then dropped.
    if (plistContents) preferences->updateWithCheckinPlistContents(*plistContents);
    return preferences;
}

void VIVUrudorodIZCheckinStore::removeCheckinPreferencesWithHandler(VIVUrudorodIZErrorHandler handler) {
    foundation::Error deleteError;
    // A plist that cannot be deleted ends the removal here, with the keychain items untouched.
    if (!plist_->deleteFile(&deleteError)) {
        if (handler) handler(std::make_shared<foundation::Error>(deleteError));
        return;
    }
    VIVUrudorodIZSharedLogger()->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeCheckinStore009,
                                              "Deleted checkin plist file.");
    // This copy of the shared pointer keeps the keychain object alive until the callback runs,
    // even if the store is destroyed first.
    auto keychain = keychain_;
    keychain_->removeItemsMatchingService(kVIVUrudorodIZCheckinKeychainService, bundleIdentifierForKeychainAccount(),
                                          [keychain, handler = std::move(handler)](foundation::ErrorPtr error) {
                                              // Runs whether or not the current item could be
                                              // removed, and its own outcome is not reported: the
                                              // handler gets the error of the current item's
                                              // removal.
                                              keychain->removeItemsMatchingService(
                                                  kVIVUrudorodIZLegacyCheckinKeychainService,
                                                  kVIVUrudorodIZLegacyCheckinKeychainAccount, nullptr);
                                              if (handler) handler(error);
                                          });
}

void VIVUrudorodIZCheckinStore::migrateCheckinItemIfNeeded() {
    auto legacy = keychain_->dataForService(kVIVUrudorodIZLegacyCheckinKeychainService,
                                            kVIVUrudorodIZLegacyCheckinKeychainAccount);
    // An empty legacy item is treated like a missing one, so the current item is not overwritten
    // with empty data.
    if (!legacy || legacy->empty()) return;
    // The legacy item goes only once its copy is stored, so a failed copy loses nothing.
    auto keychain = keychain_;
    keychain_->setData(*legacy, kVIVUrudorodIZCheckinKeychainService, std::nullopt,
                       bundleIdentifierForKeychainAccount(), [keychain](foundation::ErrorPtr error) {
                           // After a failed copy the legacy item is still found by the next call,
                           // which tries again.
                           if (error) return;
                           keychain->removeItemsMatchingService(kVIVUrudorodIZLegacyCheckinKeychainService,
                                                                kVIVUrudorodIZLegacyCheckinKeychainAccount, nullptr);
                       });
}
