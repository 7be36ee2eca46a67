/*
 * Holds one check-in record and converts it to and from its two stored forms, a keychain text and
 * a property-list dictionary. A record starts from the two credentials, and
 * updateWithCheckinPlistContents fills in the rest. The methods that touch the fields take mutex_
 * themselves, so hasValidCheckinInfo, which calls several of them, works without holding it. That
 * method also reads and writes the locale in the user defaults, so asking it once can change the
 * next answer.
 */
#include "Vediriri/InstanceID/VIVUrudorodIZCheckinPreferences.h"

#include <limits>
#include <vector>

#include "Vediriri/InstanceID/VIVUrudorodIZUtilities.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Text.h"
#include "platform/utilities/UserDefaults.h"

using foundation::Dictionary;
using foundation::Value;

namespace {

constexpr char kSeparator[] = "|";

}  // namespace

std::shared_ptr<VIVUrudorodIZCheckinPreferences> VIVUrudorodIZCheckinPreferences::preferencesFromKeychainContents(
    const std::string& keychainContent) {
    auto deviceID = checkinDeviceIDFromKeychainContent(keychainContent);
    auto secret = checkinSecretFromKeychainContent(keychainContent);
    // Emptiness is tested as well as presence, because a text such as "12|" can split into two
    // parts with the second one empty. A half-filled record would be of no use in the keychain, as
    // checkinKeychainContent() gives nothing for it.
    if (!deviceID || deviceID->empty() || !secret || secret->empty()) return nullptr;
    return std::make_shared<VIVUrudorodIZCheckinPreferences>(*deviceID, *secret);
}

std::optional<std::string> VIVUrudorodIZCheckinPreferences::checkinDeviceIDFromKeychainContent(
    const std::string& keychainContent) {
    return checkinKeychainContent(keychainContent, 0);
}

std::optional<std::string> VIVUrudorodIZCheckinPreferences::checkinSecretFromKeychainContent(
    const std::string& keychainContent) {
    return checkinKeychainContent(keychainContent, 1);
}

std::optional<std::string> VIVUrudorodIZCheckinPreferences::checkinKeychainContent(const std::string& keychainContent,
                                                                                   int index) {
    auto parts = foundation::componentsSeparatedByString(keychainContent, kSeparator);
    // "12|34" has the parts "12" and "34", while "12|34|56" gives nothing for either index. The
    // index test also stops a negative value before the cast to size_t, which would turn it into a
    // huge offset.
    if (parts.size() != 2 || (index != 0 && index != 1)) return std::nullopt;
    return parts[size_t(index)];
}

std::optional<std::string> VIVUrudorodIZCheckinPreferences::checkinKeychainContent() const {
    dispatch::MutexLock lock(mutex_);
    if (deviceID_.empty() || secretToken_.empty()) return std::nullopt;
    // Neither text may contain the separator: a device ID "1|2" with the secret "3" would be
    // written as "1|2|3", which the two-part rule refuses on reading.
    return foundation::format("%@%@%@", deviceID_, kSeparator, secretToken_);
}

Dictionary VIVUrudorodIZCheckinPreferences::checkinPlistContents() const {
    // One lock spans all five reads, so the entries belong to the same state even if an update or
    // reset runs on another thread.
    dispatch::MutexLock lock(mutex_);
    return Dictionary{
        {kVIVUrudorodIZDigestStringKey, Value(digest_)},
        {kVIVUrudorodIZVersionInfoStringKey, Value(versionInfo_)},
        {kVIVUrudorodIZDeviceDataVersionKey, Value(deviceDataVersion_)},
        {kVIVUrudorodIZLastCheckinTimeKey, Value(lastCheckinTimestampMillis_)},
        {kVIVUrudorodIZVServicesDictionaryKey, Value(vServicesData_)},
    };
}

void VIVUrudorodIZCheckinPreferences::updateWithCheckinPlistContents(const Dictionary& contents) {
    // The update merges: a field whose key is absent keeps its value. The lock covers the whole
    // loop, so a concurrent checkinPlistContents sees the fields before or after the update, not
    // midway.
    dispatch::MutexLock lock(mutex_);
    for (const auto& [key, value] : contents) {
        if (key == kVIVUrudorodIZDigestStringKey && value.isString()) {
            digest_ = *value.string();
        } else if (key == kVIVUrudorodIZVersionInfoStringKey && value.isString()) {
            versionInfo_ = *value.string();
        } else if (key == kVIVUrudorodIZDeviceDataVersionKey && value.isString()) {
            deviceDataVersion_ = *value.string();
        } else if (key == kVIVUrudorodIZLastCheckinTimeKey && value.isNumber()) {
            lastCheckinTimestampMillis_ = value.longLongValue();
        } else if (key == kVIVUrudorodIZVServicesDictionaryKey && value.isDictionary()) {
            vServicesData_ = *value.dictionary();
        }
    }
}

void VIVUrudorodIZCheckinPreferences::reset() {
    dispatch::MutexLock lock(mutex_);
    // With the credentials empty, hasCheckinInfo answers false from here on, since
    // updateWithCheckinPlistContents does not bring them back.
    deviceID_.clear();
    secretToken_.clear();
    digest_.clear();
    versionInfo_.clear();
    vServicesData_.clear();
    deviceDataVersion_.clear();
    lastCheckinTimestampMillis_ = 0;
}

bool VIVUrudorodIZCheckinPreferences::hasCheckinInfo() const {
    dispatch::MutexLock lock(mutex_);
    return !deviceID_.empty() && !secretToken_.empty();
}

bool VIVUrudorodIZCheckinPreferences::hasValidCheckinInfo() const {
    // A stored time far in the past (a file written with a wrapped value) would overflow
    // the difference: such an age is as long as can be.
    int64_t elapsedMillis = 0;
    if (__builtin_sub_overflow(VIVUrudorodIZCurrentTimestampInMilliseconds(), lastCheckinTimestampMillis(),
                               &elapsedMillis)) {
        elapsedMillis = std::numeric_limits<int64_t>::max();
    }
    auto defaults = utilities::VZUUserDefaults::standardUserDefaults();
    auto storedLocale = defaults->stringForKey(kVIVUrudorodIZUserDefaultsKeyLocale);
    bool hasCredentials = hasCheckinInfo();

    // Tested before locale and age, so neither is reached when credentials exist and no locale is
    // stored. Without credentials the call goes on, but can no longer end in true.
    if (hasCredentials && !storedLocale) {
        defaults->setObject(Value(VIVUrudorodIZCurrentLocale()), kVIVUrudorodIZUserDefaultsKeyLocale);
        return true;
    }
    if (VIVUrudorodIZHasLocaleChanged()) {
        // Storing the new locale is what limits the refusal to one call; the next one is judged by
        // age again.
        defaults->setObject(Value(VIVUrudorodIZCurrentLocale()), kVIVUrudorodIZUserDefaultsKeyLocale);
        return false;
    }
    // Dividing as double keeps fractions of a second: 604,799,999 ms is 604799.999 s and passes,
    // while 604,800,000 ms is exactly 604800 s and fails.
    return hasCredentials && double(elapsedMillis) / 1000.0 < kVIVUrudorodIZDefaultCheckinInterval;
}

// The getters return copies, not references, so the caller's value stays intact when another
// thread resets or updates the record.
std::string VIVUrudorodIZCheckinPreferences::deviceID() const {
    dispatch::MutexLock lock(mutex_);
    return deviceID_;
}
std::string VIVUrudorodIZCheckinPreferences::secretToken() const {
    dispatch::MutexLock lock(mutex_);
    return secretToken_;
}
std::string VIVUrudorodIZCheckinPreferences::deviceDataVersion() const {
    dispatch::MutexLock lock(mutex_);
    return deviceDataVersion_;
}
std::string VIVUrudorodIZCheckinPreferences::digest() const {
    dispatch::MutexLock lock(mutex_);
    return digest_;
}
std::string VIVUrudorodIZCheckinPreferences::versionInfo() const {
    dispatch::MutexLock lock(mutex_);
    return versionInfo_;
}
int64_t VIVUrudorodIZCheckinPreferences::lastCheckinTimestampMillis() const {
    dispatch::MutexLock lock(mutex_);
    return lastCheckinTimestampMillis_;
}
Dictionary VIVUrudorodIZCheckinPreferences::vServicesData() const {
    dispatch::MutexLock lock(mutex_);
    return vServicesData_;
}
bool VIVUrudorodIZCheckinPreferences::hasPreCachedAuthCredentials() const {
    dispatch::MutexLock lock(mutex_);
    return hasPreCachedAuthCredentials_;
}
void VIVUrudorodIZCheckinPreferences::setHasPreCachedAuthCredentials(bool value) {
    dispatch::MutexLock lock(mutex_);
    hasPreCachedAuthCredentials_ = value;
}
