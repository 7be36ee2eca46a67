#include "Vediriri/Messaging/VEDMessagingRmq2StoreTables.h"

#include <algorithm>

#include "Vediriri/Messaging/VEDMessagingRmq2PersistentStore.h"
#include "platform/dispatch/ProgrammingCheck.h"

std::string VEDMessagingRmqTable::createTemplate() const {
    std::string statement = "create TABLE IF NOT EXISTS %@%@ (";
    for (const auto& column : columns) {
        if (&column != &columns.front()) statement += ", ";
        statement += column.name;
        if (*column.type) statement += std::string(" ") + column.type;
        if (column.rowKey) statement += " PRIMARY KEY";
    }
    return statement + ")";
}

std::span<const VEDMessagingRmqTable> VEDMessagingRmqCheckedTables() {
    // Never destroyed: a store may still open while the process exits.
    static const auto* tables = new std::vector<VEDMessagingRmqTable>{
        {kTableOutgoingRmqMessages,
         {{"_id", "INTEGER", true}, {"rmq_id", "INTEGER"}, {"type", "INTEGER"}, {"ts", "INTEGER"}, {"data", "BLOB"}}},
        {kTableLastRmqId, {{"_id", "INTEGER", true}, {"rmq_id", "INTEGER"}}},
        {kTableS2DRmqIds, {{"_id", "INTEGER", true}, {"rmq_id", "TEXT"}}},
        {kTableSyncMessages,
         {{"_id", "INTEGER", true},
          {"rmq_id", "TEXT"},
          {"expiration_ts", "INTEGER"},
          {"apns_recv", "INTEGER"},
          {"mcs_recv", "INTEGER"}}},
        // Last, as only a file that had rows set aside has it. Its rmq_id, type and ts keep the
        // values set aside as they were found.
        {kTableDamagedRmqMessages,
         {{"_id", "INTEGER", true},
          {"rmq_id", ""},
          {"type", ""},
          {"ts", ""},
          {"data", "BLOB"},
          {"kept_as", "INTEGER"}}},
    };
    return *tables;
}

std::span<const VEDMessagingRmqTable> VEDMessagingRmqTables() {
    const auto tables = VEDMessagingRmqCheckedTables();
    return tables.first(tables.size() - 1);
}

const VEDMessagingRmqTable& VEDMessagingRmqTableNamed(const std::string& name) {
    const auto tables = VEDMessagingRmqCheckedTables();
    const auto found =
        std::find_if(tables.begin(), tables.end(), [&](const auto& table) { return table.name == name; });
    if (found != tables.end()) return *found;
    VED_PROGRAMMING_CHECK(false, "VEDMessagingRmqTableNamed: the store has no table \"" + name + "\"");
    // Where the check does not run: a table without columns, whose statements fail and are logged.
    static const auto* none = new VEDMessagingRmqTable{"", {}};
    return *none;
}
