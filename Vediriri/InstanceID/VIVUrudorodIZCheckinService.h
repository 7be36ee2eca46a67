#pragma once
// VIVUrudorodIZCheckinService: sends one check-in (a JSON POST to "/checkin") and turns
// the reply into a check-in record.
//
// The request carries the existing record's device ID, secret token (as exact JSON
// integers, unsigned where they pass the signed 64-bit range), digest and check-in time,
// with the device model, OS version, locale and time zone. The reply must be a JSON object
// with a non-empty integer "android_id" (else error 7); "security_token" (an integer),
// "time_msec" (clamped to now), "digest", "version_info", "device_data_version_info" and
// "setting" (name/value pairs; malformed ones are logged and skipped) fill the record.
// Credentials are never read through a double: an "android_id" or "security_token" that
// is not an integer counts as absent.
//
// Completions run on the session's queue, or at once on the caller's thread after
// stopFetching (error 6). A process-wide test block (setCheckinTestBlock) may stand in
// for the network; destroying any check-in service clears it.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Vediriri/InstanceID/VIVUrudorodIZCheckinPreferences.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/URLRequest.h"
#include "platform/foundation/URLSession.h"

inline constexpr const char kVIVUrudorodIZCheckinSessionDescription[] = "com.vazuru.iid-checkin";
// The environment variable that moves the check-in endpoint (a full URL).
inline constexpr const char kVIVUrudorodIZCheckinURLVariable[] = "VED_CHECKIN_URL";

using VIVUrudorodIZCheckinHandler =
    std::function<void(std::shared_ptr<VIVUrudorodIZCheckinPreferences> checkin, foundation::ErrorPtr error)>;
// Stands in for the network: given the prepared request and the reply handler.
using VIVUrudorodIZCheckinTestBlock =
    std::function<void(const foundation::URLRequest& request, foundation::DataTaskCompletion reply)>;

class VIVUrudorodIZCheckinService {
public:
    VIVUrudorodIZCheckinService();
    ~VIVUrudorodIZCheckinService();
    VIVUrudorodIZCheckinService(const VIVUrudorodIZCheckinService&) = delete;
    VIVUrudorodIZCheckinService& operator=(const VIVUrudorodIZCheckinService&) = delete;

    void checkinWithExistingCheckin(const std::shared_ptr<VIVUrudorodIZCheckinPreferences>& existing,
                                    VIVUrudorodIZCheckinHandler completion);
    foundation::Dictionary checkinParametersWithExistingCheckin(
        const std::shared_ptr<VIVUrudorodIZCheckinPreferences>& existing) const;
    void stopFetching();

    static void setCheckinTestBlock(VIVUrudorodIZCheckinTestBlock block);

    // The check-in endpoint: the environment variable VED_CHECKIN_URL when set, else the
    // built-in one (foundation/Endpoint.h); read for every check-in.
    static std::string checkinServer();

private:
    mutable dispatch::Mutex mutex_;
    std::shared_ptr<foundation::URLSession> session_ GUARDED_BY(mutex_);
};
