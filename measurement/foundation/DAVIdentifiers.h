#pragma once
// DAVIdentifiers: the app's identifiers for code outside the measurement engine, read from
// the engine's identity object, and the data-collection origin of the analytics start.
//
// - vazuruAppID / appInstanceID: from the engine's identity when the engine exists
//   ("DAVMeasurement" hasSharedInstance) and holds one; a missing value then logs, at
//   level 1, 37000 "Unable to fetch Vazuru App ID from identity" / 37002 "Unable to fetch
//   App Instance ID from identity". Otherwise from the shared "DAVIdentity"; a missing
//   value (or no such object) logs 37001 "Unable to fetch Vazuru App ID from default
//   options" / 37003 "Unable to fetch App Instance ID from identity shared instance".
//   Both then answer nothing.
// - analyticsAppID: the identity chosen as above; its DOZ app ID when not empty, else its
//   ads app ID when not empty, else 37005 "Unable to fetch effective App ID from identity"
//   at level 1 and nothing.
// - adEventID: the next of a process-wide sequence that starts at a random 64-bit number
//   (DAVNumericUtil::randomInt64, drawn on the first call), in decimal; the first call
//   answers the seed plus one. Concurrent callers always get distinct IDs; the sequence
//   wraps at the end of the signed 64-bit range.
// - libraryVersion: the library version number in decimal ("60004").
// - setOrigin: keeps the origin; an empty one is refused with 37004 "Cannot set the data
//   collection origin. Origin cannot be empty" at level 1 and the old one stays.
// Safe from any thread.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dispatch/Mutex.h"

class DAVIdentifiers {
public:
    static std::shared_ptr<DAVIdentifiers> sharedInstance();

    std::optional<std::string> vazuruAppID() const;
    std::optional<std::string> analyticsAppID() const;
    std::optional<std::string> appInstanceID() const;
    std::string adEventID() const;
    std::string libraryVersion() const;
    void setOrigin(std::string_view origin);
    std::optional<std::string> origin() const;

    // Test-only: the next sharedInstance() is a new object (the ad event IDs go on).
    static void resetForTesting();

private:
    mutable dispatch::Mutex originMutex_;
    std::optional<std::string> origin_ GUARDED_BY(originMutex_);
};
