#pragma once
// The NANO accessors: read and write one field of a message by its index (its position
// in the message's FIELDS_TYPE array, not its wire tag), with a test of the field's
// type. Values handed in are copied into the record; values handed out are new and
// share nothing with it.
//
// Every accessor first takes the message's record; a missing message or record logs
// "ProtocolBuffer message hasn't been initialized. <Operation> can't be performed".
// Then it refuses an index outside the message's fields ("<Nano/Failure> Field ID is
// out of range. ...") and a field of another type ("<Nano/Failure> Field type isn't a
// scalar BOOL. ..." and the like, "... isn't REPEATED ..." for arrays). A refusal logs
// one line (foundation::NSLog) and gives the neutral result (false, 0, 0.0, nullopt,
// nullptr) or leaves the field unchanged; nothing raises.
//
// Accepted fields: Bool single bool; Int32 single enum, int32 or uint32 (a uint32 above
// 2,147,483,647 reads negative); Int64 single int64 or uint64; Float, Double, String,
// Message single fields of their kind; Bytes single bytes or string; Array repeated.
//
// Object values are foundation::Values. NANOSetString / NANOSetBytes: null clears the
// field; a string (data) value is stored; a value of another kind leaves the field
// present without bytes (it then reads as nullopt and makes encoding fail).
// NANOSetMessage stores a deep copy of a message of the field's own kind (another kind
// is refused); null clears the field. NANOSetArray stores copies of the elements (a
// bad element logs "<ERROR> Invalid object type. ..." and leaves the field empty);
// nullopt empties the field. NANOGetArray skips elements it cannot convert.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "nano/NANOMessageBase.h"
#include "platform/foundation/Value.h"

using NANOMessage = std::shared_ptr<NANOMessageBase>;

bool NANOHasField(const NANOMessage& message, int32_t index);
void NANOClearField(const NANOMessage& message, int32_t index);

bool NANOGetBool(const NANOMessage& message, int32_t index);
void NANOSetBool(const NANOMessage& message, int32_t index, bool value);
int32_t NANOGetInt32(const NANOMessage& message, int32_t index);
void NANOSetInt32(const NANOMessage& message, int32_t index, int32_t value);
int64_t NANOGetInt64(const NANOMessage& message, int32_t index);
void NANOSetInt64(const NANOMessage& message, int32_t index, int64_t value);
float NANOGetFloat(const NANOMessage& message, int32_t index);
void NANOSetFloat(const NANOMessage& message, int32_t index, float value);
double NANOGetDouble(const NANOMessage& message, int32_t index);
void NANOSetDouble(const NANOMessage& message, int32_t index, double value);

// nullopt when absent, without bytes or not valid UTF-8.
std::optional<std::string> NANOGetString(const NANOMessage& message, int32_t index);
void NANOSetString(const NANOMessage& message, int32_t index, const foundation::Value& value);
std::optional<foundation::Data> NANOGetBytes(const NANOMessage& message, int32_t index);
void NANOSetBytes(const NANOMessage& message, int32_t index, const foundation::Value& value);

// A deep copy of the sub-message as an object of `messageClass`; null when absent or
// when the sub-message is of another kind than the class.
NANOMessage NANOGetMessage(const NANOMessage& message, int32_t index, const NANOMessageClass* messageClass);
template <class T>
std::shared_ptr<T> NANOGetMessage(const NANOMessage& message, int32_t index) {
    return std::static_pointer_cast<T>(NANOGetMessage(message, index, &T::messageClass()));
}
void NANOSetMessage(const NANOMessage& message, int32_t index, const NANOMessage& value);

// Elements: numbers, strings, data, or messages (NANOMessageValue) of `elementClass`.
std::optional<foundation::Array> NANOGetArray(const NANOMessage& message, int32_t index,
                                              const NANOMessageClass* elementClass = nullptr);
void NANOSetArray(const NANOMessage& message, int32_t index, const std::optional<foundation::Array>& array);

// Fill a string (bytes) record from a string (data) value, replacing its bytes; false,
// and no bytes, for a value of another kind.
bool NANOConvertStringToArrayInfo(const foundation::Value& string, NANOArrayInfo* record);
bool NANOConvertNSDataToArrayInfo(const foundation::Value& data, NANOArrayInfo* record);
