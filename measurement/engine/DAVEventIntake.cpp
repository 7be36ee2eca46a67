// Event intake: the safelist, then for each event to write the blacklist, conversion
// marking and three transactions of their own (lifetime value, daily counts, storage), and
// the first-open counter in the keychain once a first open is stored.

#include "measurement/engine/DAVEventIntake.h"
#include "measurement/database/DAVAppMetadataTable.h"
#include "measurement/database/DAVEventAggregatesTable.h"
#include "measurement/database/DAVRawEventsTable.h"
#include "measurement/database/DAVUserAttributesTable.h"

#include <algorithm>
#include <cinttypes>
#include <limits>

#include "measurement/engine/DAVFirstOpen.h"
#include "measurement/engine/DAVLifetimeValueRecorder.h"
#include "measurement/engine/DAVRemoteConfig.h"
#include "measurement/engine/DAVUploadDataFacts.h"
#include "measurement/foundation/DAVDataTypeValidator.h"
#include "measurement/foundation/DAVDigest.h"
#include "measurement/foundation/DAVError.h"
#include "measurement/foundation/DAVErrorEvents.h"
#include "measurement/foundation/DAVKeychainWrapper.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/Text.h"

namespace {

using foundation::Value;

constexpr const char kSafelistedParameter[] = "za_safelisted";
constexpr const char kFirstOpenEventName[] = "_f";
constexpr const char kSessionIDProperty[] = "_sid";
constexpr const char kSessionNumberProperty[] = "_sno";
// How often a daily-limit message repeats past its limit: once per this many attempts.
constexpr int64_t kLimitMessageInterval = 1000;

bool isConversionName(const std::string& name) {
    return name == kFirstOpenEventName || name == "ecommerce_purchase" || name == "_iap";
}

// The parameters as a report shows them; formatted only when the monitor takes reports at
// the level (most are debug-level, which a release app neither prints nor keeps).
Value parametersText(const DAVMonitor& monitor, int64_t level, const DAVEvent& event) {
    if (!monitor.takesReportsAtLevel(level)) return Value();
    return Value(DAVFormattedParametersDescription(Value(event.parameters())));
}

Value parameterOrNull(const DAVEvent& event, const char* key) {
    // An absent parameter becomes a null value, so a report can name the parameter without a check
    // of its own.
    auto found = event.parameters().find(key);
    return found == event.parameters().end() ? Value() : found->second;
}

// Past a daily limit by `over` (0 at the limit): the message goes out at the limit and at
// every thousandth attempt after it.
bool isLimitMessageDue(int64_t over) { return over % kLimitMessageInterval == 0; }

// The keychain's first-open counter goes up by one (a missing or unreadable value counts as
// 0, the 64-bit maximum stays). It outlives the app's removal.
void raiseFirstOpenCount() {
    const std::string appID = foundation::Bundle::mainBundle()->bundleIdentifier().value_or("");
    auto stored = DAVKeychainWrapper::keychainValueWithIdentifier(kDAVFirstOpenCountKeychainIdentifier, appID);
    int64_t count = stored ? foundation::longLongValue(*stored) : 0;
    // A negative stored number also counts as 0, so the counter then restarts at 1.
    if (count < 1) count = 0;
    if (count < std::numeric_limits<int64_t>::max()) ++count;
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64, count);
    (void)DAVKeychainWrapper::upsertKeychainValue(Value(std::string(text)), kDAVFirstOpenCountKeychainIdentifier,
                                                  appID);
}

}  // namespace

// Tells whether the daily real-time limit can hold this event back. In debug mode it holds back
// none; otherwise "_iap" and the first open are exempt.
bool DAVIsSubjectToMaxRealtimeCountPerDay(const DAVEvent& event) {
    if (DAVMeasurementMonitor()->isDebugModeEnabled()) return false;
    return event.name() != "_iap" && event.name() != kFirstOpenEventName;
}

DAVEventIntake::DAVEventIntake(std::shared_ptr<dispatch::Queue> workerQueue, std::vector<std::string> safelistedEvents,
                               const DAVEngineParts& parts, RawEventStored rawEventStored)
    : worker_(std::move(workerQueue)), safelistedEvents_(std::move(safelistedEvents)), parts_(parts),
      rawEventStored_(std::move(rawEventStored)) {}

// An empty safelist lets every event through unchanged. With a list, the name must match an entry
// exactly; null tells the caller that the event was dropped.
std::shared_ptr<DAVEvent> DAVEventIntake::admit(std::shared_ptr<DAVEvent> event) const {
    if (safelistedEvents_.empty()) return event;
    if (std::find(safelistedEvents_.begin(), safelistedEvents_.end(), event->name()) == safelistedEvents_.end()) {
        DAVMeasurementMonitor()->logWithLevel(3, 23174, "Event dropped. Reason: not whitelisted. Event name, origin",
                                              Value(event->name()), Value(event->origin()));
        return nullptr;
    }
    // The marker goes into a copy of the parameters and then into a copy of the event, so the
    // event passed in keeps its own parameters.
    foundation::Dictionary parameters = event->parameters();
    parameters[kSafelistedParameter] = DAVValueObject(DAVValue::initWithInt64(1));
    // If no copy can be made, the event is still admitted, only without the marker.
    if (auto safelisted = event->copyWithParameters(parameters)) return safelisted;
    return event;
}

void DAVEventIntake::removeSessionProperties() {
    auto monitor = DAVMeasurementMonitor();
    auto database = parts_.database();
    auto userAttributes = parts_.userAttributes();
    // Without a database there are no stored properties to remove, so this is no failure and
    // nothing is logged.
    if (!database || !userAttributes) return;
    (void)database->performTransaction([&] {
        // Both deletions share one transaction, and false from either one ends it as failed. The
        // session ID and the session number thus go together or stay together.
        foundation::Error error;
        if (!userAttributes->deleteUserAttributeWithName(kSessionIDProperty, &error)) {
            monitor->logWithLevel(1, 23177, "Failed to remove session ID user property on session expiration. Error",
                                  DAVErrorObject(error));
            return false;
        }
        if (!userAttributes->deleteUserAttributeWithName(kSessionNumberProperty, &error)) {
            monitor->logWithLevel(1, 23178,
                                  "Failed to remove session number user property on session expiration. Error",
                                  DAVErrorObject(error));
            return false;
        }
        return true;
    });
}

// Takes one event through its steps in order: blacklist, lifetime value, daily counts, storage.
// Each step can end the event's way, and what earlier transactions have written then stays. The
// event object itself is changed on the way, as its conversion, real-time and debug marks are set
// here and in updateDailyCounts.
void DAVEventIntake::write(const std::shared_ptr<DAVEvent>& event) {
    // The tables' kept contents and the last metadata are used below without a lock, so all calls
    // have to come on the worker queue.
    worker_.assertCurrent();
    auto monitor = DAVMeasurementMonitor();
    auto remoteConfig = DAVRemoteConfig::current();
    auto database = parts_.database();
    const Value name(DAVFormattedEventName(Value(event->name())));
    monitor->logWithLevel(7, 23051, "Logging event: origin, name, params", Value(event->origin()), name,
                          parametersText(*monitor, 7, *event));
    // Checked after the report above, so an event that comes while there is no database is still
    // reported, though nothing is stored.
    if (!database) return;

    if (remoteConfig->isEventBlacklisted(event->name())) {
        monitor->logWithLevel(4, 23052, "Rejected event. Event name", name);
        // The rejection is reported as an error event only when both blacklist flags are off. The
        // last test keeps a rejected error event from bringing forth another one.
        if (!remoteConfig->blacklistInternal() && !remoteConfig->blacklistPublic() &&
            !DAVEventUtilIsErrorEvent(event)) {
            DAVLogErrorEventWithParameters(DAVErrorEventCodeEventIsBlacklisted, Value(event->name()),
                                           kDAVDataTypeEventMaxNameLength, Value(event->name()));
        }
        return;
    }
    // Has to come before the daily counts, where isConversion() helps decide whether the event is
    // stored as real-time.
    if (isConversionName(event->name())) event->setConversion(true);

    // Only a purchase has a lifetime value to record: any other event needs no transaction for it.
    const bool lifetimeValueRecorded =
        !DAVLifetimeValueRecorder::isPurchaseEvent(*event) || database->performTransaction([&] {
            DAVUserAttributesTable userAttributes(*database);
            if (!DAVLifetimeValueRecorder::recordLifetimeValueToDatabase(userAttributes, *event)) {
                monitor->logWithLevel(1, 23053,
                                      "Cannot record lifetime value of event. Name, currency code, transaction value",
                                      name, parameterOrNull(*event, "currency"), parameterOrNull(*event, "value"));
                return false;
            }
            return true;
        });
    // An event whose lifetime value cannot be recorded ends here, before it has used up any of the
    // day's counts.
    if (!lifetimeValueRecorded) return;

    const bool isPublic = DAVEventUtilIsPublicName(Value(event->name()));
    DailyCountOutcome outcome;
    // False means that the counts could not be read or written. An event past a limit answers true
    // with outcome.dropped set, so that its transaction commits and the attempt stays counted.
    if (!database->performTransaction([&] { return updateDailyCounts(*database, *event, isPublic, outcome); })) {
        return;
    }
    if (outcome.dropped) {
        monitor->logWithLevel(7, 23062, "Event dropped. Event name, event params", name,
                              parametersText(*monitor, 7, *event));
        return;
    }
    // Taken ahead of the storing transaction, because the callback is handed the value from before
    // this event was stored.
    const uint64_t rawEventsBefore = DAVUploadDataFacts::rawEventsChangeCount(*database);
    const bool stored =
        database->performTransaction([&] { return storeEvent(*database, *event, isPublic, outcome.realtime); });
    if (stored) rawEventStored_(*database, rawEventsBefore, event->timestamp(), outcome.realtime);
    // Counted only once the event is stored for good: a rolled-back storage is no first open,
    // nor is one whose group of transactions fails to commit.
    if (stored && event->name() == kFirstOpenEventName) database->afterCommit(raiseFirstOpenCount);
}

// Works on a copy of the day's counts: moves it to today, tests the limits, counts the attempt,
// settles whether the event is real-time and writes the counts back. The limits are compared
// before the attempt is counted, so they look at the events that came earlier. The answer is about
// the database work only; whether the event may be stored is in outcome.
bool DAVEventIntake::updateDailyCounts(DAVDatabase& database, DAVEvent& event, bool isPublic,
                                       DailyCountOutcome& outcome) {
    auto monitor = DAVMeasurementMonitor();
    auto remoteConfig = DAVRemoteConfig::current();
    const Value name(DAVFormattedEventName(Value(event.name())));
    DAVAppMetadataTable appMetadata(database);
    // Read within the transaction, which no other connection can write meanwhile.
    const auto version = database.dataVersion(nullptr);
    // A function and not a value, because the stamp is needed twice: before the read, to see
    // whether the kept counts still hold, and again after the write.
    auto stamp = [&] { return DAVTableStamp::of(database, kDAVAppMetadataTableName, version); };
    std::shared_ptr<DAVDailyCounts> counts;
    if (const DAVDailyCounts* kept = dailyCounts_.at(stamp())) {
        // The kept counts are copied, not changed in place, so they stay as they were if this
        // transaction fails further down.
        counts = std::make_shared<DAVDailyCounts>(*kept);
    } else {
        foundation::Error error;
        counts = appMetadata.dailyCounts(&error);
        if (!counts) {
            monitor->logWithLevel(1, 23054, "Data loss. Unable to query daily event counts. Error",
                                  DAVErrorObject(error));
            return false;
        }
    }
    const int32_t today = appMetadata.currentDay();
    // Counts from another day are reset before any limit is looked at, so yesterday's total cannot
    // drop today's first event.
    if (today != counts->day()) counts->resetWithNewDay(today);

    const bool isErrorEvent = event.name() == kDAVErrorParameterCode;
    outcome = DailyCountOutcome();
    bool droppedPastOwnLimit = false;  // by the error or public limit, not the all-events one
    // With a limit of 500, a count of 499 gives -1 and the event passes. A count of 500 gives 0:
    // the event is dropped and the message goes out, then again at 1500. The difference is taken
    // in 64 bits, so large counts and limits cannot overflow it.
    if (int64_t over = int64_t(counts->allEventsCount()) - remoteConfig->maxEventsPerDay(); over >= 0) {
        outcome.dropped = true;
        if (isLimitMessageDue(over)) {
            monitor->logWithLevel(1, 23055, "Data loss. Too many events logged. Name, limit", name,
                                  Value(int64_t(remoteConfig->maxEventsPerDay())));
        }
    }
    // Error events have a limit of their own, looked at only if the limit for all events has not
    // dropped the event already. droppedPastOwnLimit therefore stays false for an event dropped by
    // the overall limit.
    if (!outcome.dropped && isErrorEvent) {
        if (int64_t over = int64_t(counts->errorEventsCount()) - remoteConfig->maxErrorEventsPerDay(); over >= 0) {
            outcome.dropped = droppedPastOwnLimit = true;
            if (isLimitMessageDue(over)) {
                monitor->logWithLevel(1, 23056, "Too many error events logged. Error code, limit",
                                      parameterOrNull(event, kDAVErrorParameterCode),
                                      Value(int64_t(remoteConfig->maxErrorEventsPerDay())));
            }
        }
    }
    if (!outcome.dropped && isPublic) {
        if (int64_t over = int64_t(counts->publicEventsCount()) - remoteConfig->maxPublicEventsPerDay(); over >= 0) {
            outcome.dropped = droppedPastOwnLimit = true;
            if (isLimitMessageDue(over)) {
                monitor->logWithLevel(1, 23057, "Data loss. Too many public events logged. Name, limit", name,
                                      Value(int64_t(remoteConfig->maxPublicEventsPerDay())));
            }
            // Outside the message test on purpose of the flow: this error event is logged for
            // every public event dropped by this limit, while the message above goes out only at
            // its interval.
            DAVLogErrorEventWithCode(DAVErrorEventCodePublicEventLimitReached);
        }
    }
    // Dropped events are counted too. Otherwise the count would stand still at the limit, the
    // excess would stay 0 and the message would go out at every attempt.
    if (isErrorEvent) {
        counts->incrementErrorEventsCountForCurrentDay(today);
    } else {
        counts->incrementCountsForCurrentDay(today, isPublic, false);
    }
    // An event dropped by the error or public limit is taken out of the overall count again, so it
    // does not use up room that other events could have. One dropped by the overall limit stays
    // in, which keeps that limit's message interval moving.
    if (droppedPastOwnLimit) counts->decrementAllEventsCount();

    const int64_t maxRealtime = remoteConfig->maxRealtimeEventCountPerDay();
    const bool subjectToRealtimeLimit = DAVIsSubjectToMaxRealtimeCountPerDay(event);
    // An event is a conversion by its own mark, set in write() for the built-in names, or because
    // the remote settings list its name.
    if (event.isConversion() || remoteConfig->isEventCustomConversion(event.name())) {
        // Only the storage flag: the event's own "_r" stays as it is.
        if (counts->realtimeCount() < maxRealtime) {
            monitor->logWithLevel(7, 23058,
                                  "Conversion event is under real-time daily limit. Marking the event as real-time. "
                                  "Event name, parameters",
                                  name, parametersText(*monitor, 7, event));
            outcome.realtime = true;
        } else if (!subjectToRealtimeLimit) {
            monitor->logWithLevel(7, 23059,
                                  "Conversion event is not subject to real-time daily limit. Marking the event as "
                                  "real-time. Event name, parameters",
                                  name, parametersText(*monitor, 7, event));
            outcome.realtime = true;
        }
    }
    // This is about events that already carry the real-time mark, conversions or not. Past the
    // limit the mark is taken off, so that the test of isRealtime() below does not bring it back
    // into the outcome.
    if (event.isRealtime() && subjectToRealtimeLimit && counts->realtimeCount() >= maxRealtime) {
        event.setRealtime(false);
        monitor->logWithLevel(4, 23060,
                              "Too many real-time events. Event is no longer real-time. Event name, parameters", name,
                              parametersText(*monitor, 4, event));
    }
    // Must come before isRealtime() is read below: in debug mode it sets that mark, and the event
    // is then stored as real-time whatever the count.
    maybeAddDebugAndRealtimeParameters(event);
    if (event.isRealtime()) outcome.realtime = true;

    foundation::Error updateError;
    // Written for dropped events as well, as their attempts are part of the counts.
    if (!appMetadata.updateDailyCounts(counts.get(), &updateError)) {
        monitor->logWithLevel(1, 23061, "Data loss. Unable to update daily event counts. Name, error", name,
                              DAVErrorObject(updateError));
        return false;
    }
    // The stamp is taken anew after the write, so the kept counts go with the table as this write
    // left it. The stamp from the start would belong to the earlier contents.
    dailyCounts_.keep(*counts, stamp());
    return true;
}

void DAVEventIntake::maybeAddDebugAndRealtimeParameters(DAVEvent& event) {
    auto monitor = DAVMeasurementMonitor();
    // Outside debug mode the event's marks stay as they are.
    if (!monitor->isDebugModeEnabled()) return;
    event.setRealtime(true);
    event.setDebug(true);
    monitor->logWithLevel(7, 23073,
                          "Debug mode is enabled. Marking event as debug and real-time. Event name, parameters",
                          Value(DAVFormattedEventName(Value(event.name()))), parametersText(*monitor, 7, event));
}

// Stores the event in one transaction: its name's aggregates row, the metadata, room under the
// storage limit, then the event itself. A failed step returns false, which undoes the steps before
// it. Most reads are spared by contents kept from earlier events, each used only while its table's
// stamp still matches.
bool DAVEventIntake::storeEvent(DAVDatabase& database, const DAVEvent& event, bool isPublic, bool isRealtime) {
    auto monitor = DAVMeasurementMonitor();
    const Value name(DAVFormattedEventName(Value(event.name())));
    DAVRawEventsTable rawEvents(database);
    // Read within the transaction, which no other connection can write meanwhile.
    const auto version = database.dataVersion(nullptr);
    auto stamp = [&](const char* table) { return DAVTableStamp::of(database, table, version); };
    const auto* namesWithAggregates = namesWithAggregates_.at(stamp(kDAVEventsTableName));
    // A name in the kept set is known to have its aggregates row, so only a new name, or a changed
    // table, costs a query.
    if (!namesWithAggregates || !namesWithAggregates->count(event.name())) {
        if (!ensureAggregates(database, event, isPublic)) return false;
        // The set is rebuilt from a copy and kept under a fresh stamp, as ensureAggregates may
        // just have added a row. After a change from elsewhere it starts empty again; names
        // missing from it are merely looked up once more.
        auto names = namesWithAggregates ? *namesWithAggregates : std::unordered_set<std::string>();
        names.insert(event.name());
        namesWithAggregates_.keep(std::move(names), stamp(kDAVEventsTableName));
    }
    const auto propertiesStamp = stamp(kDAVUserAttributesTableName);
    const auto* properties = userProperties_.at(propertiesStamp);
    if (!properties) {
        foundation::Error propertiesError;
        auto read = DAVUserAttributesTable(database).userAttributesIncludingInternal(true, &propertiesError);
        if (!read) {
            monitor->logWithLevel(1, 23067, "Data loss. Cannot query user properties. Error",
                                  DAVErrorObject(propertiesError));
            return false;
        }
        userProperties_.keep(std::move(*read), propertiesStamp);
        // Marks the properties as read anew. currentMetadata compares this number in place of the
        // whole property list, so without the step it would go on answering metadata made from the
        // old properties.
        ++propertiesRead_;
        // The list was moved into the keeper, so the pointer has to be fetched from there before
        // it is used below.
        properties = userProperties_.at(propertiesStamp);
    }
    // Points into lastMetadata_, so it is good only until the next call of currentMetadata.
    const Fingerprinted* metadata = currentMetadata(*properties);
    const int64_t* storedFingerprint = storedMetadataFingerprint_.at(stamp(kDAVRawEventsMetadataTableName));
    // Events in a row mostly share their metadata. The insert is skipped when the fingerprint is
    // the one last stored and the metadata table has not changed since.
    if (!metadata || !storedFingerprint || *storedFingerprint != metadata->fingerprint) {
        foundation::Error metadataError;
        // The null test comes first because the insert reads through the pointer. Metadata that
        // could not be made is reported by the same message as a failed insert.
        if (!metadata ||
            !rawEvents.insertIfNotExistsRawEventMetadata(metadata->bytes, metadata->fingerprint, &metadataError)) {
            monitor->logWithLevel(1, 23068, "Data loss. Cannot record event metadata. Error",
                                  DAVErrorObject(metadataError));
            return false;
        }
        storedMetadataFingerprint_.keep(metadata->fingerprint, stamp(kDAVRawEventsMetadataTableName));
    }
    foundation::Error limitError;
    const int64_t* keptCount = rawEventsCount_.at(stamp(kDAVRawEventsTableName));
    // The count is queried only when no kept one is valid. A failed query leaves count empty,
    // which skips the deletion and ends in the same error branch as a failed deletion.
    const auto count = keptCount ? std::optional<int64_t>(*keptCount) : rawEvents.rawEventsCount(&limitError);
    const auto deleted = count ? rawEvents.deleteRawEventsOverAbsoluteLimit(&limitError, *count) : std::nullopt;
    if (!deleted) {
        monitor->logWithLevel(1, 23069, "Data loss. Unable to check raw event storage limit. Error",
                              DAVErrorObject(limitError));
        return false;
    }
    // Deleting older events to keep the limit is not a failure: it is reported, and the new event
    // is still stored.
    if (*deleted > 0) {
        monitor->logWithLevel(4, 23070, "Data loss. Too many events stored on disk. Deleted count", Value(*deleted));
    }
    foundation::Error insertError;
    // The event's row carries the metadata's fingerprint, which is why the metadata had to be in
    // its table before this insert.
    if (!rawEvents.insertRawEvent(&event, metadata->fingerprint, isRealtime, &insertError)) {
        monitor->logWithLevel(1, 23071, "Data loss. Cannot record raw event. Error", DAVErrorObject(insertError));
        return false;
    }
    // The count came from the file: one that the insert cannot follow exactly is not kept, and
    // the next event reads (and checks) it again.
    int64_t countAfter = 0;
    // With 1000 events counted and 3 deleted, the first step gives 997 and the second 998, the new
    // event included. The second step runs only if the first did not overflow.
    if (!__builtin_sub_overflow(*count, *deleted, &countAfter) && !__builtin_add_overflow(countAfter, 1, &countAfter)) {
        rawEventsCount_.keep(countAfter, stamp(kDAVRawEventsTableName));
    }
    monitor->logWithLevel(7, 23072, "Event logged. Event name, event params", name, parametersText(*monitor, 7, event));
    return true;
}

// Answers the metadata for the current identity and properties, or null when the sources cannot be
// read or the metadata cannot be made or encoded. The caller has to pass the properties that go
// with propertiesRead_, since the list itself is not compared.
const DAVEventIntake::Fingerprinted* DAVEventIntake::currentMetadata(
    const std::vector<std::shared_ptr<DAVUserAttribute>>& properties) {
    auto sources = DAVReadRawEventMetadataSources(parts_.identity());
    if (!sources) return nullptr;
    // The sources are read at every call, so a change in them is noticed even when the user
    // properties are the same.
    if (lastMetadata_ && lastMetadata_->sources == *sources && lastMetadata_->propertiesRead == propertiesRead_) {
        return &*lastMetadata_;
    }
    auto metadata = DAVCreateRawEventMetadata(*sources, properties);
    auto bytes = metadata ? metadata->protoBuffer() : std::nullopt;
    if (!bytes) return nullptr;
    // Properties read again often hold what they held: the bytes then need no new hash.
    const int64_t fingerprint =
        lastMetadata_ && lastMetadata_->bytes == *bytes ? lastMetadata_->fingerprint : dav_64LSBMD5(*bytes);
    // The fingerprint is worked out above, before the bytes are moved from. The new sources and
    // read number are kept even if the bytes came out equal, so the next call can answer from the
    // quick comparison.
    lastMetadata_ = Fingerprinted{std::move(*sources), propertiesRead_, std::move(*bytes), fingerprint};
    return &*lastMetadata_;
}

// Sees to it that the event's name has an aggregates row. A name that already has one passes at
// once, even when the limit on public names has been reached.
bool DAVEventIntake::ensureAggregates(DAVDatabase& database, const DAVEvent& event, bool isPublic) {
    auto monitor = DAVMeasurementMonitor();
    const Value name(DAVFormattedEventName(Value(event.name())));
    DAVEventAggregatesTable eventAggregates(database);
    foundation::Error error;
    auto aggregates = eventAggregates.eventAggregatesWithName(event.name(), &error);
    // No row and no error means that the name is new. Only a null answer with an error set is a
    // failed query.
    if (!aggregates && error) {
        monitor->logWithLevel(1, 23063, "Unable to query event aggregates. Name, error", name, DAVErrorObject(error));
        return false;
    }
    if (!aggregates) {
        // Only public names are held to the limit, so other names get their row without a count.
        if (isPublic) {
            foundation::Error countError;
            auto count = eventAggregates.publicEventCount(&countError);
            if (!count) {
                monitor->logWithLevel(1, 23064, "Unable to query event count. Error", DAVErrorObject(countError));
                return false;
            }
            // The count does not include the new name yet: at one below the maximum it is still
            // let in, at the maximum it is refused. Refusal returns false, so storeEvent fails and
            // the event is not stored.
            if (*count >= kDAVDatabasePublicEventMaxCount) {
                monitor->logWithLevel(1, 23065, "Unable to set event. Reached limit on set events. Name", name);
                DAVLogErrorEventWithCode(DAVErrorEventCodeEventLimitReached);
                return false;
            }
        }
        // The row is written with zeros just so that it exists.
        DAVEventAggregates fresh(event.name(), 0, 0, 0, 0);
        foundation::Error updateError;
        if (!eventAggregates.updateEventAggregates(&fresh, &updateError)) {
            monitor->logWithLevel(1, 23066, "Data loss. Cannot record event aggregates. Error",
                                  DAVErrorObject(updateError));
            return false;
        }
    }
    return true;
}
