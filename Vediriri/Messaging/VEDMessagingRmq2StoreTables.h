#pragma once
// The reliable store's tables as the store makes them and as its statements rely on them:
// every column with its declared type, whose affinity decides how SQLite keeps and compares a
// value (an ID of INTEGER affinity compares as a number, one of TEXT affinity as text; a column
// without a type keeps a value as it is given), and the row key. A table's create statement is
// made from them.

#include <span>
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

// The tables every file has: outgoingRmqMessages, lastrmqid, s2dRmqIds_1 and
// incomingSyncMessages, in this order.
std::span<const VEDMessagingRmqTable> VEDMessagingRmqTables();
// Those and damagedOutgoingRmqMessages, which a file has once an open set rows aside: every
// table of the store, each checked at open.
std::span<const VEDMessagingRmqTable> VEDMessagingRmqCheckedTables();
// One of the five, by name; another name is a programming error.
const VEDMessagingRmqTable& VEDMessagingRmqTableNamed(const std::string& name);
