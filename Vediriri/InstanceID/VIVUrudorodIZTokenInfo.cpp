/*
 * Keeps a fetched token together with the conditions it was fetched under, saves and restores it
 * through a keyed archive, and decides whether it can still be used. encodeWithCoder and
 * initWithCoder mirror each other through the shared key names, with absent optional values left
 * out on one side and accepted on the other. isFresh compares the stored conditions with the
 * current ones. Only the APNs info and cache time can change after construction, and their
 * accessors take the mutex.
 */
#include "Vediriri/InstanceID/VIVUrudorodIZTokenInfo.h"

#include "Vediriri/InstanceID/VIVUrudorodIZErrors.h"
#include "Vediriri/InstanceID/VIVUrudorodIZLogger.h"
#include "Vediriri/InstanceID/VIVUrudorodIZUtilities.h"

using foundation::KeyedArchiver;
using foundation::KeyedUnarchiver;
using foundation::Value;

namespace {

// These names are the stored format. Renaming a required key makes existing archives undecodable;
// renaming an optional one silently loses its value.
constexpr const char kAuthorizedEntityKey[] = "authorized_entity";
constexpr const char kScopeKey[] = "scope";
constexpr const char kTokenKey[] = "token";
constexpr const char kAppVersionKey[] = "app_version";
constexpr const char kVediririAppIDKey[] = "vediriri_app_id";
constexpr const char kAPNSInfoKey[] = "apns_info";
constexpr const char kCacheTimeKey[] = "cache_time";

// The value under `key` when it is absent (nullopt inside) or a string; false for another kind.
bool decodeOptionalString(const KeyedUnarchiver& coder, const char* key, std::optional<std::string>& out) {
    // An absent key leaves `out` untouched and still returns true, so callers that require the
    // value must also test `out`.
    auto value = coder.decodeObjectForKey(key);
    if (!value) return true;
    if (!value->isString()) return false;
    out = *value->string();
    return true;
}

}  // namespace

// Returns null for a record it refuses. The three required strings are tested for presence as well
// as kind; the app version and app ID may be absent, but then isFresh will report the record as
// stale.
std::shared_ptr<VIVUrudorodIZTokenInfo> VIVUrudorodIZTokenInfo::initWithCoder(const KeyedUnarchiver& coder) {
    std::optional<std::string> entity, scope, token, appVersion, appID;
    if (!decodeOptionalString(coder, kAuthorizedEntityKey, entity) || !entity) return nullptr;
    if (!decodeOptionalString(coder, kScopeKey, scope) || !scope) return nullptr;
    if (!decodeOptionalString(coder, kTokenKey, token) || !token) return nullptr;
    if (!decodeOptionalString(coder, kAppVersionKey, appVersion)) return nullptr;
    if (!decodeOptionalString(coder, kVediririAppIDKey, appID)) return nullptr;

    std::shared_ptr<VIVUrudorodIZAPNSInfo> APNSInfo;
    // The APNs info is an archive inside the archive. The wrong kind of value rejects the whole
    // record, while data that fails to unpack is only logged, because the token itself is still
    // readable.
    if (auto rawAPNSInfo = coder.decodeObjectForKey(kAPNSInfoKey)) {
        if (!rawAPNSInfo->isData()) return nullptr;
        foundation::Error error;
        APNSInfo =
            foundation::KeyedUnarchiver::unarchivedObjectOfClass<VIVUrudorodIZAPNSInfo>(*rawAPNSInfo->data(), &error);
        if (VIVUrudorodIZHasError(error)) {
            VIVUrudorodIZSharedLogger()->logFuncInfo(
                __func__, kVIVUrudorodIZMessageCodeTokenInfo000,
                "Could not parse raw APNS Info while parsing archived token info.");
        }
    }

    std::optional<foundation::Date> cacheTime;
    if (auto rawCacheTime = coder.decodeObjectForKey(kCacheTimeKey)) {
        if (!rawCacheTime->isDate()) return nullptr;
        cacheTime = *rawCacheTime->date();
    }

    auto info = std::make_shared<VIVUrudorodIZTokenInfo>(std::move(*entity), std::move(*scope), std::move(*token),
                                                         std::move(appVersion), std::move(appID));
    // No other thread can see the new object yet; the lock is taken because both fields are
    // declared as guarded by this mutex.
    dispatch::MutexLock lock(info->mutex_);
    info->APNSInfo_ = std::move(APNSInfo);
    info->cacheTime_ = cacheTime;
    return info;
}

void VIVUrudorodIZTokenInfo::encodeWithCoder(KeyedArchiver& coder) const {
    coder.encodeObject(Value(authorizedEntity_), kAuthorizedEntityKey);
    coder.encodeObject(Value(scope_), kScopeKey);
    coder.encodeObject(Value(token_), kTokenKey);
    if (appVersion_) coder.encodeObject(Value(*appVersion_), kAppVersionKey);
    if (vediririAppID_) coder.encodeObject(Value(*vediririAppID_), kVediririAppIDKey);
    // The getters lock one at a time and return copies, so the mutex is not held while the nested
    // archive is built.
    auto info = APNSInfo();
    if (info) coder.encodeObject(Value(KeyedArchiver::archivedDataWithRootObject(*info)), kAPNSInfoKey);
    if (auto time = cacheTime()) coder.encodeObject(Value(*time), kCacheTimeKey);
}

// The checks run from the stored conditions to the age, and the first that fails decides. A record
// that was never given a cache time is stale at once.
bool VIVUrudorodIZTokenInfo::isFresh() const {
    auto savedAt = cacheTime();
    if (!savedAt) return false;

    if (!appVersion_ || *appVersion_ != VIVUrudorodIZCurrentAppVersion()) {
        VIVUrudorodIZSharedLogger()->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeTokenManager004,
                                                  "Invalidating cached token for %@ (%@) due to app version change.",
                                                  authorizedEntity_, scope_);
        return false;
    }
    auto currentAppID = VIVUrudorodIZVediririAppID();
    // An ID missing on either side counts as a change, even when both are missing.
    if (!vediririAppID_ || !currentAppID || *vediririAppID_ != *currentAppID) {
        VIVUrudorodIZSharedLogger()->logFuncDebug(
            __func__, kVIVUrudorodIZMessageCodeTokenInfo001,
            "Invalidating cached token due to Vediriri App IID change from %@ to %@", vediririAppID_, currentAppID);
        return false;
    }
    if (VIVUrudorodIZHasLocaleChanged()) {
        VIVUrudorodIZSharedLogger()->logFuncDebug(__func__, kVIVUrudorodIZMessageCodeTokenInfo002,
                                                  "Invalidating cached token due to locale change");
        return false;
    }
    // Age is in seconds and the limit is exclusive: a token saved at 1000000 is fresh at 1604799
    // and stale at 1604800.
    double age = double(VIVUrudorodIZCurrentTimestampInSeconds()) - savedAt->timeIntervalSince1970();
    return age < kDefaultFetchTokenInterval;
}

// The lock covers the pointer, not the object behind it, which the caller then shares with this
// record.
std::shared_ptr<VIVUrudorodIZAPNSInfo> VIVUrudorodIZTokenInfo::APNSInfo() const {
    dispatch::MutexLock lock(mutex_);
    return APNSInfo_;
}

void VIVUrudorodIZTokenInfo::setAPNSInfo(std::shared_ptr<VIVUrudorodIZAPNSInfo> info) {
    dispatch::MutexLock lock(mutex_);
    APNSInfo_ = std::move(info);
}

std::optional<foundation::Date> VIVUrudorodIZTokenInfo::cacheTime() const {
    dispatch::MutexLock lock(mutex_);
    return cacheTime_;
}

void VIVUrudorodIZTokenInfo::setCacheTime(std::optional<foundation::Date> cacheTime) {
    dispatch::MutexLock lock(mutex_);
    cacheTime_ = cacheTime;
}
