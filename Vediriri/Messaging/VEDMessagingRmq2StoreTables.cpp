#include "Vediriri/Messaging/VEDMessagingRmq2StoreTables.h"

#include <algorithm>

#include "Vediriri/Messaging/VEDMessagingRmq2PersistentStore.h"

std::string VEDMessagingRmqTable::createTemplate() const {
    std::string statement = "create TABLE IF NOT EXISTS %@%@ (";
    for (const auto& column : columns) {
        if (&column != &columns.front()) statement += ", ";
        statement += std::string(column.name) + " " + column.type + (column.rowKey ? " PRIMARY KEY" : "");
    }
    return statement + ")";
}

const std::vector<VEDMessagingRmqTable>& VEDMessagingRmqTables() {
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
    };
    return *tables;
}

const VEDMessagingRmqTable& VEDMessagingRmqTableNamed(const std::string& name) {
    const auto& tables = VEDMessagingRmqTables();
    return *std::find_if(tables.begin(), tables.end(), [&](const auto& table) { return table.name == name; });
}
