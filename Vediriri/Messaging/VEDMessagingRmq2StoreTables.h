#pragma once
// The reliable store's four tables as the store makes them and as its statements rely on
// them: every column with its declared type, whose affinity decides how SQLite keeps and
// compares a value (an ID of INTEGER affinity compares as a number, one of TEXT affinity as
// text), and the row key. A table's create statement is made from them.

#include <string>
#include <vector>

struct VEDMessagingRmqColumn {
    const char* name;
    const char* type;
    bool rowKey = false;
};

struct VEDMessagingRmqTable {
    const char* name;
    std::vector<VEDMessagingRmqColumn> columns;

    // "create TABLE IF NOT EXISTS %@%@ (_id INTEGER PRIMARY KEY, rmq_id INTEGER, ...)", whose
    // two "%@" take a prefix and the table's name.
    std::string createTemplate() const;
};

// outgoingRmqMessages, lastrmqid, s2dRmqIds_1 and incomingSyncMessages, in this order.
const std::vector<VEDMessagingRmqTable>& VEDMessagingRmqTables();
// One of the four, by name.
const VEDMessagingRmqTable& VEDMessagingRmqTableNamed(const std::string& name);
