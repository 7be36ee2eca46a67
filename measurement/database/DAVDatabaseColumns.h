#pragma once
// Reading the columns of a row that the store gave back (column name → value). A row may
// come from a file written by anything, so each reader takes only its own kind and says
// when the column is missing, NULL or of another kind.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/foundation/Value.h"

// The column's value when it is a number.
inline std::optional<foundation::Value> DAVNumberColumn(const foundation::Dictionary& row, const char* name) {
    auto found = row.find(name);
    if (found == row.end() || !found->second.isNumber()) return std::nullopt;
    return found->second;
}

// A number column read as a 32-bit integer, a 64-bit integer or a double; `fallback` when it
// is no number (a missing column, or NULL in a row older than an add-on column).
inline int32_t DAVIntColumn(const foundation::Dictionary& row, const char* name, int32_t fallback = 0) {
    auto value = DAVNumberColumn(row, name);
    return value ? value->intValue() : fallback;
}
inline int64_t DAVInt64Column(const foundation::Dictionary& row, const char* name) {
    auto value = DAVNumberColumn(row, name);
    return value ? value->longLongValue() : 0;
}
inline double DAVDoubleColumn(const foundation::Dictionary& row, const char* name, double fallback = 0) {
    auto value = DAVNumberColumn(row, name);
    return value ? value->doubleValue() : fallback;
}

// The column's text; nothing when it holds no text.
inline std::optional<std::string> DAVStringColumn(const foundation::Dictionary& row, const char* name) {
    auto found = row.find(name);
    if (found == row.end() || !found->second.string()) return std::nullopt;
    return *found->second.string();
}

// The column's bytes; nothing when it holds no blob.
inline std::optional<foundation::Data> DAVDataColumn(const foundation::Dictionary& row, const char* name) {
    auto found = row.find(name);
    if (found == row.end() || !found->second.data()) return std::nullopt;
    return *found->second.data();
}
