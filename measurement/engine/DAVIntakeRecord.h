#pragma once
// DAVIntakeRecord: what one record of the intake log (DAVIntakeLog.h) says, and its bytes.
// A record is a call of the public interface that returned: an event logged (its origin,
// name, parameters, time and the screen's parameters taken with it), a user property set
// or removed, or a reset of the analytics data (its time, which the first open after it
// takes). The engine takes it in from these bytes after a restart, so they hold exactly
// what the call handed on, and no more.
//
// Bytes (all numbers little-endian): an event is its flags (1 byte: 1 public, 2 enable
// switch ignored, 4 interceptor ignored), its time (8, an IEEE double), origin and name
// (texts), then its parameters and the screen's parameters (dictionaries). A user property
// is its time, origin, name (texts) and its value (a value; null removes the property). A
// reset is its time. A text is its length (4) and its UTF-8 bytes. A value is its kind (1 byte) and contents:
// null and false/true nothing, integers and reals 8 bytes, texts and data a text, a date
// its seconds as a double, an array its count (4) and values, a dictionary its count (4)
// and key (text) / value pairs, a measurement value (DAVValue.h) its type (1: double,
// int64, string) and contents. An object of any other kind makes no bytes: such a call is
// held in memory alone, as before the log existed.
//
// decode refuses (nothing) any bytes that are not exactly one such record: a length past
// the end, a kind or type it does not know, bytes left over, nesting deeper than 32,
// dictionary keys out of order or twice, or more elements than the bytes could hold: what it
// answers writes back to the same bytes. The bytes come from a file: anything may be
// there.
//
// Any thread; no state.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/foundation/Value.h"

struct DAVIntakeEventRecord {
    std::string origin;
    bool isPublic = false;
    std::string name;
    foundation::Dictionary parameters;
    double timestamp = 0;
    foundation::Dictionary screenParameters;
    bool ignoreEnabled = false;
    bool ignoreInterceptor = false;
};

struct DAVIntakeUserPropertyRecord {
    std::string origin;
    std::string name;
    foundation::Value value;  // a measurement value (DAVValue.h); null: the property is removed
    double timestamp = 0;
};

struct DAVIntakeResetRecord {
    double timestamp = 0;
};

using DAVIntakeRecord = std::variant<DAVIntakeEventRecord, DAVIntakeUserPropertyRecord, DAVIntakeResetRecord>;

// The record's kind byte in the log (DAVIntakeLog keeps it beside the bytes below). Files
// written before resets were logged hold the first two only.
enum class DAVIntakeRecordKind : uint8_t { Event = 1, UserProperty = 2, Reset = 3 };

DAVIntakeRecordKind DAVIntakeRecordKindOf(const DAVIntakeRecord& record);
// Nothing when a value in it cannot be written (an object of another kind).
[[nodiscard]] std::optional<std::string> DAVEncodeIntakeRecord(const DAVIntakeRecord& record);
[[nodiscard]] std::optional<DAVIntakeRecord> DAVDecodeIntakeRecord(DAVIntakeRecordKind kind, std::string_view bytes);
