#pragma once
// VIVUrudorodIZTokenInfo: a cached registration token with what it was fetched for (the
// authorised entity and scope) and under which conditions (the app version, the app ID
// and the APNs token of that time), and when it was last saved.
//
// A record is fresh (isFresh) when it was saved, under the current app version, app ID
// and locale, less than 7 days ago; the APNs token is for the callers to compare.
//
// Archived (keyed archive, root class "VIVUrudorodIZTokenInfo") under "authorized_entity",
// "scope", "token" (required strings), "app_version", "vediriri_app_id" (strings),
// "apns_info" (data: a keyed archive of the APNs info, written only when there is one)
// and "cache_time" (date). Decoding refuses the record when a required key is missing or
// any key holds another kind; an unreadable "apns_info" only drops the APNs info (logged).
//
// The identity fields never change; the APNs info and the cache time are locked, so a
// record may be shared between threads.

#include <memory>
#include <optional>
#include <string>

#include "Vediriri/InstanceID/VIVUrudorodIZAPNSInfo.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/time/Date.h"

// How long a saved token stays fresh: 7 days.
inline constexpr double kDefaultFetchTokenInterval = 604800.0;

class VIVUrudorodIZTokenInfo : public foundation::Coding {
public:
    static constexpr const char kArchiveClassName[] = "VIVUrudorodIZTokenInfo";

    // initWithAuthorizedEntity:scope:token:appVersion:vediririAppID: (no APNs info, no cache time)
    VIVUrudorodIZTokenInfo(std::string authorizedEntity, std::string scope, std::string token,
                           std::optional<std::string> appVersion, std::optional<std::string> vediririAppID)
        : authorizedEntity_(std::move(authorizedEntity)), scope_(std::move(scope)), token_(std::move(token)),
          appVersion_(std::move(appVersion)), vediririAppID_(std::move(vediririAppID)) {}

    static std::shared_ptr<VIVUrudorodIZTokenInfo> initWithCoder(const foundation::KeyedUnarchiver& coder);
    std::string_view archiveClassName() const override { return kArchiveClassName; }
    void encodeWithCoder(foundation::KeyedArchiver& coder) const override;

    bool isFresh() const;

    const std::string& authorizedEntity() const { return authorizedEntity_; }
    const std::string& scope() const { return scope_; }
    const std::string& token() const { return token_; }
    const std::optional<std::string>& appVersion() const { return appVersion_; }
    const std::optional<std::string>& vediririAppID() const { return vediririAppID_; }

    std::shared_ptr<VIVUrudorodIZAPNSInfo> APNSInfo() const;
    void setAPNSInfo(std::shared_ptr<VIVUrudorodIZAPNSInfo> info);
    std::optional<foundation::Date> cacheTime() const;
    void setCacheTime(std::optional<foundation::Date> cacheTime);

private:
    const std::string authorizedEntity_;
    const std::string scope_;
    const std::string token_;
    const std::optional<std::string> appVersion_;
    const std::optional<std::string> vediririAppID_;

    mutable dispatch::Mutex mutex_;
    std::shared_ptr<VIVUrudorodIZAPNSInfo> APNSInfo_ GUARDED_BY(mutex_);
    std::optional<foundation::Date> cacheTime_ GUARDED_BY(mutex_);
};
