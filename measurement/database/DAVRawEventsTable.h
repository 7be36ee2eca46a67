#pragma once
// DAVRawEventsTable: the raw events (raw_events) and their metadata (raw_events_metadata), over
// the measurement database's connection.
//
// Metadata is an events-free bundle stored once per fingerprint (dav_64LSBMD5 of its bytes), at
// most kDAVDatabaseRawEventsMetadataMaxCount rows. A raw event is its message without the name
// (the name has its own column); rowid order is arrival order. Yes-or-no and single-value
// queries answer nothing on failure (with the error); the latest time and the next fingerprint
// answer nothing without an error on an empty table. Errors are DAVDatabase's (kDAVErrorDomain;
// code 2 "Database not open" after a failed reset).
//
// Threads: the database's (DAVDatabase.h), which must outlive the table; it keeps no state of
// its own.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "measurement/database/DAVDatabase.h"
#include "measurement/foundation/DAVEvent.h"
#include "measurement/foundation/DAVRawEventData.h"
#include "measurement/wire/DAVPBMeasurementBundle.h"

class DAVRawEventsTable {
public:
    using Row = DAVDatabase::Row;

    explicit DAVRawEventsTable(DAVDatabase& database) : database_(database) {}

    [[nodiscard]] bool insertIfNotExistsRawEventMetadata(const DAVPBMeasurementBundle* metadata,
                                                         foundation::Error* error);
    // The same for the metadata's encoded bytes and their fingerprint (dav_64LSBMD5).
    [[nodiscard]] bool insertIfNotExistsRawEventMetadata(const foundation::Data& bytes, int64_t fingerprint,
                                                         foundation::Error* error);
    std::shared_ptr<DAVPBMeasurementBundle> queryRawEventsMetadataWithFingerprint(int64_t fingerprint,
                                                                                  foundation::Error* error);
    [[nodiscard]] bool deleteRawEventMetadataWithMetadataFingerprint(int64_t fingerprint, foundation::Error* error);
    [[nodiscard]] bool insertRawEvent(const DAVEvent* event, int64_t metadataFingerprint, bool isRealtime,
                                      foundation::Error* error);
    [[nodiscard]] std::optional<bool> isRawEventsTableEmpty(foundation::Error* error);
    [[nodiscard]] std::optional<double> queryLatestRawEventTime(foundation::Error* error);
    [[nodiscard]] std::optional<bool> containsRawEventWithMetadataFingerprint(int64_t fingerprint,
                                                                              foundation::Error* error);
    [[nodiscard]] std::optional<bool> containsRealtimeRawEventsWithError(foundation::Error* error);
    // At most kDAVDatabaseRawEventsSelectLimit rows of the fingerprint, oldest first, while
    // the filter (row index, row) answers true; rows that make no event are left out (their
    // error stays); nothing when rows were read and none made an event.
    [[nodiscard]] std::optional<std::vector<std::shared_ptr<DAVRawEventData>>>
    rawEventsWithMetadataFingerprintForTesting(int64_t fingerprint, foundation::Error* error,
                                               const DAVSqliteStore::RecordFilter& filter);
    // The same rows as they are, for a reader that makes what it needs of them in its filter
    // (bundling, DAVStoredRawEvent.h); nothing when the reading failed.
    [[nodiscard]] std::optional<std::vector<Row>> rawEventRowsWithMetadataFingerprint(
        int64_t fingerprint, foundation::Error* error, const DAVSqliteStore::RecordFilter& filter);
    [[nodiscard]] bool deleteRawEventsWithMaxRowID(int64_t rowID, foundation::Error* error);
    // Deletes all but the newest (maxEventsStored - 1) raw events (DAVDatabaseSettings.h);
    // the number deleted. Its cost does not grow with the table: a count kept in step by
    // triggers (raw_events_count) tells how many go, and the oldest go by rowid. A caller
    // that knows that count (as rawEventsCount answers it now) hands it in instead.
    [[nodiscard]] std::optional<int64_t> deleteRawEventsOverAbsoluteLimit(
        foundation::Error* error, std::optional<int64_t> storedCount = std::nullopt);
    // The raw events stored, as the triggers' count tells (recounted when out of range:
    // DAVDatabase.h).
    [[nodiscard]] std::optional<int64_t> rawEventsCount(foundation::Error* error);
    // Deletes raw events more than maxAge seconds from now (past or future), then the
    // metadata no event uses when any went; a negative age fails with code 1.
    [[nodiscard]] bool deleteStaleRawEventsDataOlderThanMaxAge(double maxAge, foundation::Error* error);
    [[nodiscard]] std::optional<int64_t> nextMetadataFingerprintToProcess(foundation::Error* error);

    // A raw_events row (rowid, data, name, timestamp, metadata_fingerprint) as its event; null
    // with code 1 for a missing row or column, code 2 for bytes or an origin that make no
    // event. Reads nothing from the file; any thread.
    static std::shared_ptr<DAVRawEventData> rawEventDataFromDictionary(const Row* row, foundation::Error* error);

private:
    [[nodiscard]] bool deleteUnusedRawEventsMetadata(foundation::Error* error);

    DAVDatabase& database_;
};
