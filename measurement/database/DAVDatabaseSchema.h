#pragma once
// The measurement database's twelve tables: for each, its elementary columns (in order,
// as CREATE writes them), its add-on columns and, for raw_events, the changed declaration
// of timestamp. The declared types are the file format: written exactly so.

#include <map>
#include <string>
#include <vector>

#include "measurement/foundation/DAVSqliteStore.h"

// The tables' names: every operation on a table, and every reader that asks how one changed
// (DAVTableStamp), names it by these.
inline constexpr const char kDAVAppMetadataTableName[] = "app_metadata";
inline constexpr const char kDAVRawEventsMetadataTableName[] = "raw_events_metadata";
inline constexpr const char kDAVRawEventsTableName[] = "raw_events";
inline constexpr const char kDAVEventsTableName[] = "events";
inline constexpr const char kDAVUserAttributesTableName[] = "user_attributes";
inline constexpr const char kDAVQueueTableName[] = "queue";
inline constexpr const char kDAVEventFiltersTableName[] = "event_filters";
inline constexpr const char kDAVPropertyFiltersTableName[] = "property_filters";
inline constexpr const char kDAVAudienceFilterValuesTableName[] = "audience_filter_values";
inline constexpr const char kDAVPurchaseTransactionsTableName[] = "purchase_transactions";
inline constexpr const char kDAVConditionalPropertiesTableName[] = "conditional_properties";
inline constexpr const char kDAVMainEventParamsTableName[] = "main_event_params";
// Beside the twelve: how far the engine got in its intake log (DAVIntakePositionTable.h), one
// row at most, none until the engine first writes a position. The statement is also the text
// SQLite keeps for the table, by which the open knows the table as its own.
inline constexpr const char kDAVIntakePositionTableName[] = "intake_log_position";
inline constexpr const char kDAVIntakePositionTableCreate[] =
    "CREATE TABLE intake_log_position (generation INTEGER NOT NULL, offset INTEGER NOT NULL)";
// Its copy, on a page of its own, so that a bad sector under one leaves the other: one row from
// its making on (the position, or 0, 0 for none), so that a copy of the file's readable rows
// that could not read it is told from a file that never held a position.
inline constexpr const char kDAVIntakePositionCopyTableName[] = "intake_log_position_copy";
inline constexpr const char kDAVIntakePositionCopyTableCreate[] =
    "CREATE TABLE intake_log_position_copy (generation INTEGER NOT NULL, offset INTEGER NOT NULL)";

struct DAVTableSchema {
    std::string name;
    DAVColumnInfo elementaryColumns;
    DAVColumnInfo addOnColumns;
    std::map<std::string, std::string> modifiedColumns;
};

const std::vector<DAVTableSchema>& DAVDatabaseTables();
