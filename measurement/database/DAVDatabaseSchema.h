#pragma once
// The measurement database's twelve tables: for each, its elementary columns (in order,
// as CREATE writes them), its add-on columns and, for raw_events, the changed declaration
// of timestamp. The declared types are the file format: written exactly so.

#include <map>
#include <string>
#include <vector>

#include "measurement/foundation/DAVSqliteStore.h"

struct DAVTableSchema {
    std::string name;
    DAVColumnInfo elementaryColumns;
    DAVColumnInfo addOnColumns;
    std::map<std::string, std::string> modifiedColumns;
};

const std::vector<DAVTableSchema>& DAVDatabaseTables();
