#pragma once
// DAVBundleQueueTable: the bundles waiting for upload (queue), over the measurement database's
// connection. A queued bundle is kept gzipped with its end time (seconds), its real-time mark
// and its failed uploads (retry_count); its rowid is its ID. Row-ID lists are arrays of
// numbers. Errors are DAVDatabase's (kDAVErrorDomain; code 2 "Database not open" after a failed
// reset).
//
// Threads: the database's (DAVDatabase.h), which must outlive the table; it keeps no state of
// its own (the time of the last stale-data pass is in the database's persisted state).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "measurement/database/DAVDatabase.h"
#include "measurement/database/DAVEncodedEvents.h"
#include "measurement/wire/DAVPBMeasurementBundle.h"

// A queued bundle as read back: the bundle with its failed uploads in retry_count, and its row ID.
struct DAVBundleRowIDPair {
    std::shared_ptr<DAVPBMeasurementBundle> bundle;
    int64_t rowID = 0;
};

class DAVBundleQueueTable {
public:
    explicit DAVBundleQueueTable(DAVDatabase& database) : database_(database) {}

    [[nodiscard]] std::optional<bool> isQueuedBundleTableEmpty(foundation::Error* error);
    // Code 1 for no bytes, no app ID or an end time not above 0; runs the stale pass first
    // (its failure refuses the bundle); 12016 when the end time is beyond maxQueueTime from
    // now (queued all the same); code 2 when gzip fails.
    [[nodiscard]] bool insertBundle(const DAVPBMeasurementBundle* bundle, bool isRealtime, foundation::Error* error);
    // The same for a bundle whose events come encoded (DAVEncodedEvents.h), after any it holds.
    [[nodiscard]] bool insertBundle(const std::shared_ptr<DAVPBMeasurementBundle>& bundle,
                                    const DAVEncodedEvents& events, bool isRealtime, foundation::Error* error);
    // +1 for the listed bundles whose count is below 2147483647 (12054 when some bundle is
    // there); a NULL count stays NULL.
    [[nodiscard]] bool incrementRetryCounterForBundlesWithIDs(const foundation::Array& rowIDs,
                                                              foundation::Error* error);
    // The oldest bundles by end time, at most countLimit, while their uncompressed sizes fit
    // sizeLimit (the first always comes; the first that does not fit ends the reading); rows
    // that do not inflate or decode are passed over.
    [[nodiscard]] std::optional<std::vector<DAVBundleRowIDPair>> queryBundlesWithCountLimit(int64_t countLimit,
                                                                                            int64_t sizeLimit,
                                                                                            foundation::Error* error);
    [[nodiscard]] std::optional<std::vector<DAVBundleRowIDPair>> queryBundlesWithRowIDsForTesting(
        const foundation::Array& rowIDs, foundation::Error* error);
    [[nodiscard]] bool deleteBundlesWithRowIDs(const foundation::Array& rowIDs, foundation::Error* error);
    // NO while the last pass (the persisted stale-data stamp) is within
    // databaseDeleteStaleBundlesInterval of now, either way; else raw events and bundles
    // more than maxQueueTime from now go, the stamp becomes now and the answer is YES.
    // Nothing when a deletion fails (the stamp stays).
    [[nodiscard]] std::optional<bool> maybeDeleteStaleData(foundation::Error* error);
    // Bundles more than maxAge seconds from now (past or future) go; a negative age fails with code 1.
    [[nodiscard]] bool deleteStaleBundlesOlderThanMaxAge(double maxAge, foundation::Error* error);
    [[nodiscard]] std::optional<double> queryLatestBundleTime(foundation::Error* error);
    [[nodiscard]] std::optional<bool> containsRealtimeBundlesWithError(foundation::Error* error);

private:
    DAVDatabase& database_;
};

// "rowid IN (?,?,...)", one "?" per ID; nothing with code 1 for an empty list ("Received
// empty row IDs to process") or an element that is not a number ("Received invalid type
// for row ID to process").
std::optional<std::string> DAVStatementConditionWithRowIDs(const foundation::Array& rowIDs, foundation::Error* error);
// A queue row (rowid, data, retry_count) as a pair; nothing, with 12049-12052, for an empty
// row, empty data, data that does not inflate or bytes that are no bundle.
std::optional<DAVBundleRowIDPair> DAVBundleRowIDSinglePair(const DAVDatabase::Row& row);
