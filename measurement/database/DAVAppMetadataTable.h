#pragma once
// DAVAppMetadataTable: the one app-metadata row (app_metadata, rowid 1, made at every open:
// DAVDatabase.h) with the bundling bookkeeping, the daily counts and the stored remote
// configuration, over the measurement database's connection. Updates need the row (code 2
// "Failed to update record. Item doesn't exist") and keep the columns they leave out. Errors
// are DAVDatabase's (kDAVErrorDomain; code 2 "Database not open" after a failed reset).
//
// Threads: the database's (DAVDatabase.h), which must outlive the table; it keeps no state of
// its own.

#include <cstdint>
#include <memory>
#include <optional>

#include "measurement/database/DAVDatabase.h"
#include "measurement/foundation/DAVAppMetadata.h"
#include "measurement/wire/DAVPBMeasurementConfig.h"

class DAVAppMetadataTable {
public:
    explicit DAVAppMetadataTable(DAVDatabase& database) : database_(database) {}

    // Null with code 2 when the row makes no object: a bundle index that is negative or no
    // whole number of 32 bits (text, NULL, a real, an integer beyond them).
    std::shared_ptr<DAVAppMetadata> queryAppMetadata(foundation::Error* error);
    [[nodiscard]] bool updateAppMetadata(const DAVAppMetadata* appMetadata, foundation::Error* error);
    // A row without a day counts for today.
    std::shared_ptr<DAVDailyCounts> dailyCounts(foundation::Error* error);
    [[nodiscard]] bool updateDailyCounts(const DAVDailyCounts* dailyCounts, foundation::Error* error);
    // Stores the configuration's bytes, now as its time; code 1 for a null or empty
    // configuration, or one without an app ID.
    [[nodiscard]] bool updateRemoteConfig(const DAVPBMeasurementConfig* config, foundation::Error* error);
    [[nodiscard]] bool updateRemoteConfigSuccessfulTimestamp(double timestamp, foundation::Error* error);
    // Null without an error when none is stored; code 2 when its bytes do not decode.
    std::shared_ptr<DAVPBMeasurementConfig> queryMeasurementConfigWithError(foundation::Error* error);
    std::optional<double> lastRemoteConfigUpdateTimestamp(foundation::Error* error);
    // Today's day number: floor((now - midnightOffset) / 86400), the offset the database's
    // persisted state holds (0 without one), pinned to the 32-bit range.
    int32_t currentDay() const;

private:
    DAVDatabase& database_;
};
