#pragma once
// DAVEventIntake: the engine's intake of events, from the safelist to the raw event stored.
// It holds the safelist and the last raw-event metadata stored with its fingerprint (each
// event reads what the metadata is made of; a run of events under the same sources and user
// properties builds, encodes and hashes it once), and what the transactions read that stays
// the same from one event to the next (the daily counts, the user properties, the names with
// an aggregates row, the metadata row stored, the raw events' count), each kept while its
// table stands as it was read (DAVTableStamp.h), so a steady stream of events reads none of
// it again; the engine decides when an event comes in (its enable switch, sessions,
// conditional properties and upload schedule stay the engine's) and forwards.
//
// Threads: the measurement worker queue only, the one the engine runs it on.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "measurement/database/DAVDatabase.h"
#include "measurement/database/DAVTableStamp.h"
#include "measurement/engine/DAVEngineParts.h"
#include "measurement/foundation/DAVEvent.h"
#include "measurement/foundation/DAVUserAttribute.h"
#include "measurement/wire/DAVPBMeasurementBundle.h"
#include "platform/dispatch/QueueChecker.h"
#include "platform/foundation/Value.h"

// What the raw events' metadata is made of besides the user properties, as read now: equal
// sources with equal user properties make equal metadata, byte for byte.
struct DAVRawEventMetadataSources {
    std::optional<std::string> appID;
    bool fromAppStore = false;
    std::optional<std::string> appInstanceID;
    std::optional<std::string> appVersion;
    std::optional<std::string> appIDFromDOZ;
    std::optional<std::string> appIDFromDiRud;
    std::optional<std::string> vediririInstanceID;
    std::optional<int32_t> appVersionMajor;
    std::optional<int32_t> appVersionMinor;
    std::optional<int32_t> appVersionRelease;
    // The resettable ID with its tracking choice when the identity has both, else the vendor ID.
    std::optional<std::string> resettableDeviceID;
    bool limitedAdTracking = false;
    std::optional<std::string> vendorDeviceID;
    std::string deviceModel;
    std::string deviceOSVersion;
    int32_t timeZoneOffsetMinutes = 0;
    std::optional<std::string> userDefaultLanguage;

    bool operator==(const DAVRawEventMetadataSources&) const = default;
};
class DAVEventIntake {
public:
    // Whom the intake tells of one raw event stored for good: the raw events table's change
    // count before its transaction, the event's time and its stored real-time flag. Called on
    // the worker queue, only from within write().
    using RawEventStored =
        std::function<void(DAVDatabase& database, uint64_t changesBefore, double timestamp, bool realtime)>;
    // An empty safelist lets every event in. The engine's parts (DAVEngineParts.h) are asked
    // at each use and outlive the intake.
    DAVEventIntake(std::shared_ptr<dispatch::Queue> workerQueue, std::vector<std::string> safelistedEvents,
                   const DAVEngineParts& parts, RawEventStored rawEventStored);

    // The event as the safelist lets it in: null, with 23174, when a safelist does not hold
    // its name; with "za_safelisted" 1 added when one does; the event itself without one.
    std::shared_ptr<DAVEvent> admit(std::shared_ptr<DAVEvent> event) const;
    // The session's user properties, "_sid" then "_sno", deleted in one transaction (23177 /
    // 23178 on failure, which keeps both); nothing without a database.
    void removeSessionProperties();

    // Writes one event without the front checks: a blacklisted name is dropped
    // (23052; error event 11 with the name cut at 40, unless a blacklist switch is on or the
    // event is an error event); "_f", "ecommerce_purchase" and "_iap" become conversions;
    // then three transactions, each committing or rolling back alone, and each stopping the
    // write when it does not commit: the lifetime value (23053; purchases only, no other
    // event has one to record), the daily counts (below),
    // the storage (below). Once a first open ("_f") is stored, the keychain's "_pfo" counter
    // goes up by one (a value below 1 counts as 0; the 64-bit maximum stays).
    //
    // Daily counts: a new day (the persisted midnight offset applied) starts the row over.
    // The all-events limit drops first (23055), then the error-events limit for "_err"
    // (23056), then the public limit for public names (23057, and error event 16 each
    // time); each message only at the limit and every 1000th attempt past it. The attempt
    // is counted; one dropped by the error or public limit is taken back from the all-events
    // count. A dropped event logs 23062 and is not stored. A conversion (or a custom one)
    // under the real-time limit, or one not subject to it, is stored real-time (23058 /
    // 23059) without changing its "_r"; an event marked real-time past the limit loses "_r"
    // (23060); in debug mode every event gets "_r" and "_dbg" (23073).
    //
    // Storage: a name without an aggregates row gets one (a public name only while fewer
    // than 500 are stored: else 23065 and error event 8); the metadata of the stored user
    // properties, internal ones included, is stored once per fingerprint; raw events over
    // the absolute limit go (23070); the event is stored under the metadata's fingerprint
    // with the daily step's real-time flag (23072). Failures log 23063-23071.
    void write(const std::shared_ptr<DAVEvent>& event);
    // In debug mode the event is marked real-time and debug (23073).
    static void maybeAddDebugAndRealtimeParameters(DAVEvent& event);

private:
    // What the daily-count step decides for the storage step.
    struct DailyCountOutcome {
        bool dropped = false;
        bool realtime = false;  // the raw event's real-time flag
    };
    // The write's transaction bodies: true commits.
    [[nodiscard]] bool updateDailyCounts(DAVDatabase& database, DAVEvent& event, bool isPublic,
                                         DailyCountOutcome& outcome);
    [[nodiscard]] bool storeEvent(DAVDatabase& database, const DAVEvent& event, bool isPublic, bool isRealtime);
    // The storage step's aggregates row for a name without one (23063-23066 on failure).
    [[nodiscard]] bool ensureAggregates(DAVDatabase& database, const DAVEvent& event, bool isPublic);

    const dispatch::QueueChecker worker_;
    const std::vector<std::string> safelistedEvents_;
    const DAVEngineParts& parts_;
    const RawEventStored rawEventStored_;
    // The last raw-event metadata stored, what it was made of and its fingerprint; none
    // before the first event.
    struct Fingerprinted {
        DAVRawEventMetadataSources sources;
        uint64_t propertiesRead;  // propertiesRead_ when it was made
        foundation::Data bytes;
        int64_t fingerprint;
    };
    // The metadata for an event stored now under the user properties kept: the last one while
    // its sources read the same and the properties were not read again, else built, encoded
    // and hashed anew. Null when it cannot be made (no identity, no encoding).
    const Fingerprinted* currentMetadata(const std::vector<std::shared_ptr<DAVUserAttribute>>& properties);
    std::optional<Fingerprinted> lastMetadata_;
    // Counts the reads of the user properties (each may hold other properties).
    uint64_t propertiesRead_ = 0;
    // Read in one transaction, answered in the next while the table has not changed.
    DAVKeptRead<DAVDailyCounts> dailyCounts_;
    DAVKeptRead<std::vector<std::shared_ptr<DAVUserAttribute>>> userProperties_;
    DAVKeptRead<std::unordered_set<std::string>> namesWithAggregates_;
    DAVKeptRead<int64_t> storedMetadataFingerprint_;
    // The raw events stored: read, then corrected by what each storage adds and deletes.
    DAVKeptRead<int64_t> rawEventsCount_;
};

// The sources read from the identity (refreshed once) and the environment; none without an
// identity. Worker queue.
std::optional<DAVRawEventMetadataSources> DAVReadRawEventMetadataSources(const std::shared_ptr<DAVIdentity>& identity);

// An events-free bundle of what describes the device, the app and the user now, the raw
// events' metadata (DAVMeasurement::createRawEventMetadataWithUserAttributes). Null without
// an identity. Worker queue.
std::shared_ptr<DAVPBMeasurementBundle> DAVCreateRawEventMetadata(
    const std::shared_ptr<DAVIdentity>& identity, const std::vector<std::shared_ptr<DAVUserAttribute>>& userAttributes);
// The same from sources already read.
std::shared_ptr<DAVPBMeasurementBundle> DAVCreateRawEventMetadata(
    const DAVRawEventMetadataSources& sources, const std::vector<std::shared_ptr<DAVUserAttribute>>& userAttributes);

// NO in debug mode and for "_iap" and "_f": those conversions stay real-time past the
// day's real-time limit. Any thread.
bool DAVIsSubjectToMaxRealtimeCountPerDay(const DAVEvent& event);
