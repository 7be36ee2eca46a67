/*
 * Reads and writes message fields by index, on top of untyped slots that point to number cells,
 * byte records, sub-messages or array records. The field accessors go through fieldOf, which
 * checks the record, the index and the field type and then hands back a reference to the slot. A
 * failed check is logged, and the getter returns zero, false, null or nullopt while the setter
 * changes nothing. Strings, bytes and messages are copied into the message. Array elements pass
 * through elementValue when read and storeElement when written, and an array field needs its array
 * record in place before either.
 */
#include "nano/NANOAccessors.h"

#include <cstdlib>
#include <cstring>

#include "nano/NANOCallbacks.h"
#include "platform/foundation/Log.h"

namespace {

using foundation::NSLog;
using foundation::Value;

// One field of a message, once the common checks have passed.
struct Field {
    // Valid only while the message lives: slot refers straight into the record's values array, so
    // assigning to it changes the message.
    NANOMessageInfo* info;
    int32_t index;
    // Type bits in force for this field, which may come from the record itself instead of the
    // kind's table.
    int32_t code;
    const NANOFieldInfo& description;
    void*& slot;
};

// What an accessor demands of a field. Bytes also admits string fields, and Repeated looks only at
// repetition, leaving the element type to the array code.
enum class Rule { Any, Bool, Int32, Int64, Float, Double, String, Bytes, Message, Repeated };

// Two-bit masks test type and repetition together: with 0x28, code 0x20 passes as a single bool,
// while 0x28 is refused because bit 0x08 is set. Where several types share a rule, one matching
// bit is enough and repetition is tested through single.
bool accepts(Rule rule, int32_t code) {
    const bool single = (code & NANOFieldRepeated) == 0;
    switch (rule) {
        case Rule::Any: return true;
        case Rule::Bool: return (code & 0x28) == 0x20;
        case Rule::Int32: return (code & 0x1C0) != 0 && single;
        case Rule::Int64: return (code & 0x600) != 0 && single;
        case Rule::Float: return (code & 0x808) == 0x800;
        case Rule::Double: return (code & 0x1008) == 0x1000;
        case Rule::String: return (code & 0x2008) == 0x2000;
        // Letting strings through gives access to their raw bytes, even when they are not valid
        // UTF-8 and NANOGetString would return nothing.
        case Rule::Bytes: return (code & (NANOFieldString | NANOFieldBytes)) != 0 && single;
        case Rule::Message: return (code & 0x4008) == 0x4000;
        case Rule::Repeated: return !single;
    }
    return false;
}

// Word for the type mismatch log line. Any cannot fail and Repeated has a message of its own, so
// neither needs one.
const char* wordOf(Rule rule) {
    switch (rule) {
        case Rule::Bool: return "BOOL";
        case Rule::Int32: return "INT32";
        case Rule::Int64: return "INT64";
        case Rule::Float: return "FLOAT";
        case Rule::Double: return "DOUBLE";
        case Rule::String: return "STRING";
        case Rule::Bytes: return "BYTES";
        case Rule::Message: return "MESSAGE";
        default: return "";
    }
}

// Treats a null message, a missing record and a record without a values array alike, so a non-null
// result can be indexed by field.
NANOMessageInfo* recordOf(const NANOMessage& message) {
    NANOMessageInfo* info = message ? message->messageInfo() : nullptr;
    return info && info->values ? info : nullptr;
}

// The common start of every accessor: the record, the index, the field's type.
std::optional<Field> fieldOf(const NANOMessage& message, int32_t index, const char* operation, Rule rule) {
    NANOMessageInfo* info = recordOf(message);
    if (!info) {
        NSLog("ProtocolBuffer message hasn't been initialized. %s can't be performed", operation);
        return std::nullopt;
    }
    // The index must be checked before anything else uses it, because it goes unchecked into the
    // type table, the field descriptions and the values array.
    const NANOMessageKind& kind = message->messageKind();
    if (index < 0 || index >= kind.fieldCount) {
        NSLog("<Nano/Failure> Field ID is out of range. Message: %s, field ID: %d", info->messageName, index);
        return std::nullopt;
    }
    // Types stored in the record take precedence; the kind's table serves records that carry none.
    const int32_t code = info->fieldTypes ? info->fieldTypes[index] : kind.fieldTypes[index];
    if (!accepts(rule, code)) {
        if (rule == Rule::Repeated) {
            NSLog("<Nano/Failure> Field type isn't REPEATED. Message: %s, field ID: %d", info->messageName, index);
        } else {
            NSLog("<Nano/Failure> Field type isn't a scalar %s. Message: %s, field ID: %d", wordOf(rule),
                  info->messageName, index);
        }
        return std::nullopt;
    }
    return Field{info, index, code, kind.fields[index], info->values[index]};
}

// Accepts exactly well-formed UTF-8, including empty input. For 0xC3 0xA9 the lead gives 3, and 3
// << 6 | 0x29 is 0xE9, which is in range. For 0xC0 0x80 the result is 0, too small for two bytes,
// so it is refused.
bool isValidUTF8(const uint8_t* bytes, size_t length) {
    size_t i = 0;
    while (i < length) {
        const uint8_t lead = bytes[i];
        size_t extra;
        uint32_t codePoint;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            extra = 1, codePoint = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2, codePoint = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3, codePoint = lead & 0x07;
        } else {
            // Reached by a stray continuation byte (0x80 to 0xBF) and by leads from 0xF8 up.
            return false;
        }
        // The remainder still includes the lead byte, so it must exceed extra. A three-byte
        // sequence with two bytes left is 2 <= 2 and is refused before the loop could read past
        // the end.
        if (length - i <= extra) return false;
        for (size_t k = 1; k <= extra; ++k) {
            if ((bytes[i + k] & 0xC0) != 0x80) return false;
            codePoint = (codePoint << 6) | (bytes[i + k] & 0x3F);
        }
        // Smallest code point that needs this many extra bytes; anything below is an overlong
        // encoding. Entry 0 only keeps the index aligned, since ASCII was handled above. The same
        // test also refuses surrogates and values above 0x10FFFF.
        static constexpr uint32_t kSmallest[] = {0, 0x80, 0x800, 0x10000};
        if (codePoint < kSmallest[extra] || codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        i += extra + 1;
    }
    return true;
}

// Absent data and invalid UTF-8 both give nullopt. An empty string does not, because fillRecord
// leaves a non-null buffer for it. The explicit count keeps zero bytes inside the text.
std::optional<std::string> stringOf(const NANOArrayInfo* record) {
    if (!record || !record->data) return std::nullopt;
    auto* bytes = static_cast<const uint8_t*>(record->data);
    if (!isValidUTF8(bytes, record->count)) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(bytes), record->count);
}

// Same presence rule as stringOf, but without checking the contents.
std::optional<foundation::Data> dataOf(const NANOArrayInfo* record) {
    if (!record || !record->data) return std::nullopt;
    auto* bytes = static_cast<const uint8_t*>(record->data);
    return foundation::Data(bytes, bytes + record->count);
}

// Replaces a record's bytes with an exact-length copy (non-null also when empty).
bool fillRecord(NANOArrayInfo* record, const void* bytes, size_t length) {
    // Old bytes are released before the new ones are copied, so the source must not point into
    // this record, and a later failure leaves the record without its former contents.
    nano_free_string(record);
    // The count is stored in 32 bits; a larger length would be cut off.
    if (length >= UINT32_MAX) return false;
    // malloc(0) may return null, which would look like a failure here and like an absent value to
    // the readers. One spare byte keeps empty and absent apart.
    void* buffer = std::malloc(length ? length : 1);
    if (!buffer) return false;
    // An empty container may hand over a null pointer, which memcpy must not be given even for
    // zero bytes.
    if (length) std::memcpy(buffer, bytes, length);
    record->data = buffer;
    record->count = uint32_t(length);
    return true;
}

// Creates a zeroed record on first use and reuses it afterwards, so setting a string twice
// replaces the bytes but not the record. Null means that the allocation failed.
NANOArrayInfo* recordInSlot(void*& slot) {
    if (!slot) slot = std::calloc(1, sizeof(NANOArrayInfo));
    return static_cast<NANOArrayInfo*>(slot);
}

// The class name of a value, as log lines print it.
std::string classNameOf(const Value& value) {
    switch (value.kind()) {
        case Value::Kind::Null: return "(null)";
        case Value::Kind::Bool:
        case Value::Kind::Integer:
        case Value::Kind::Unsigned:
        case Value::Kind::Real: return "NSNumber";
        case Value::Kind::String: return "NSString";
        case Value::Kind::Data: return "NSData";
        case Value::Kind::Date: return "NSDate";
        case Value::Kind::Array: return "NSArray";
        case Value::Kind::Dictionary: return "NSDictionary";
        case Value::Kind::Object:
            // Messages are reported under their own class name, which says more in a log line than
            // the general object name.
            if (auto message = NANOMessageFromValue(value)) return message->messageKind().className;
            return "NSObject";
    }
    return "NSObject";
}

const char* classNameOf(const NANOMessageClass* messageClass) { return messageClass ? messageClass->name : nullptr; }

// Needs a non-null value, because it asks it for its message name.
void logKindMismatch(const Field& field, const NANOMessage& value) {
    NSLog("<Nano/Failure> Message kind doesn't match the field. Message: %s, field ID: %d, value: %s",
          field.info->messageName, field.index, value->messageID());
}

bool isFieldKind(const Field& field, const NANOMessage& value) {
    // Kinds are compared by address, so each must exist as one shared object; an equal copy of the
    // description would not match.
    return &value->messageKind() == field.description.messageKind;
}

void clearField(const NANOMessage& message, const Field& field) {
    // Left to the message's own function because what has to be released depends on the field's
    // type.
    message->deallocMessageFieldFn()(field.info, field.index);
}

// Stores a deep copy of a message record into an empty slot.
bool copyMessageInto(void*& slot, const NANOMessage& value) {
    NANOMessageInfo* copy = nullptr;
    const bool copied = value->copyMessageInfoFn()(&copy, value->messageInfo());
    // Assigned even when copying reports failure, so a record left behind still belongs to the
    // field and is released when the field is cleared.
    slot = copy;
    return copied;
}

// Turns one stored element into a value, or gives nullopt if it can't be represented; NANOGetArray
// then leaves that element out.
std::optional<Value> elementValue(int32_t code, const void* element, const NANOMessageClass* elementClass) {
    switch (NANOValueKindOf(code)) {
        case NANOValueKind::Bool: return Value(bool(nano_cell_bits(element) & 0xFF));
        case NANOValueKind::Int32:
        // Keeps the low 32 bits and reads them as signed: a cell holding 0xFFFFFFFF becomes -1
        // here, but 4294967295 as UInt32.
        case NANOValueKind::Enum: return Value(int32_t(uint32_t(nano_cell_bits(element))));
        case NANOValueKind::UInt32: return Value(uint32_t(nano_cell_bits(element)));
        case NANOValueKind::Int64: return Value(static_cast<long long>(nano_cell_bits(element)));
        case NANOValueKind::UInt64: return Value(static_cast<unsigned long long>(nano_cell_bits(element)));
        case NANOValueKind::Float: return Value(nano_cell_float(element));
        case NANOValueKind::Double: return Value(nano_cell_double(element));
        case NANOValueKind::String: {
            // A string element that is not valid UTF-8 ends here without a log line.
            auto string = stringOf(static_cast<const NANOArrayInfo*>(element));
            if (!string) return std::nullopt;
            return Value(std::move(*string));
        }
        case NANOValueKind::Bytes: {
            auto data = dataOf(static_cast<const NANOArrayInfo*>(element));
            if (!data) return std::nullopt;
            return Value(std::move(*data));
        }
        case NANOValueKind::Message: {
            // Only message elements need a class, so callers reading numbers or strings can pass
            // none.
            if (!elementClass || !elementClass->initWithMessageInfo) {
                NSLog("<ERROR> Provided class doesn't implement initWithMessageInfo: method. Class: %@",
                      classNameOf(elementClass));
                return std::nullopt;
            }
            auto object = elementClass->initWithMessageInfo(static_cast<const NANOMessageInfo*>(element));
            if (!object) return std::nullopt;
            return NANOMessageValue(std::move(object));
        }
        case NANOValueKind::Unknown: break;
    }
    NSLog("<ERROR> Unable to convert byte data to an ObjC object. Unknown type. %d", code);
    return std::nullopt;
}

// Stores one array element into its empty slot; a failure is logged.
bool storeElement(const Field& field, const Value& element, void*& slot) {
    // Filled in only when a case fails; success returns at once, and the failures that break out
    // of the switch share the log line at the end.
    const char* expected = nullptr;
    switch (NANOValueKindOf(field.code)) {
        case NANOValueKind::Bool:
            if (element.isNumber() && nano_set_bool(&slot, element.boolValue())) return true;
            expected = "Boolean fields expect NSNumber";
            break;
        case NANOValueKind::Int32:
        case NANOValueKind::UInt32:
            // Signed and unsigned elements are stored alike as 32 bits. The difference returns
            // only on reading, when elementValue picks the type by field kind.
            if (element.isNumber() && nano_set_uint32(&slot, element.unsignedIntValue())) return true;
            expected = "Int32 fields expect NSNumber";
            break;
        case NANOValueKind::Int64:
        case NANOValueKind::UInt64:
            if (element.isNumber() && nano_set_uint64(&slot, uint64_t(element.longLongValue()))) return true;
            expected = "Int64 fields expect NSNumber";
            break;
        case NANOValueKind::Float:
            if (element.isNumber() && nano_set_float(&slot, float(element.doubleValue()))) return true;
            expected = "Float fields expect NSNumber";
            break;
        case NANOValueKind::Double:
            if (element.isNumber() && nano_set_double(&slot, element.doubleValue())) return true;
            expected = "Double fields expect NSNumber";
            break;
        case NANOValueKind::Enum:
            if (element.isNumber() && nano_set_uint32(&slot, element.unsignedIntValue())) return true;
            expected = "Enum fields expect NSNumber";
            break;
        case NANOValueKind::String: {
            // On failure the new record stays in the slot; NANOSetArray then clears the whole
            // array, including this element.
            NANOArrayInfo* record = recordInSlot(slot);
            if (record && NANOConvertStringToArrayInfo(element, record)) return true;
            expected = "String fields expect NSString";
            break;
        }
        case NANOValueKind::Bytes: {
            NANOArrayInfo* record = recordInSlot(slot);
            if (record && NANOConvertNSDataToArrayInfo(element, record)) return true;
            expected = "Bytes fields expect NSData";
            break;
        }
        case NANOValueKind::Message: {
            NANOMessage value = NANOMessageFromValue(element);
            // The value's record must exist before it can be copied, so an object without one
            // counts as the wrong type.
            if (value && recordOf(value)) {
                if (!isFieldKind(field, value)) {
                    logKindMismatch(field, value);
                    // Returns directly because the mismatch has already been logged with the field
                    // and the value's name.
                    return false;
                }
                if (copyMessageInto(slot, value)) return true;
            }
            expected = "Message fields expect NANOMessageBase";
            break;
        }
        case NANOValueKind::Unknown:
            NSLog("<ERROR> Unable to convert ObjC object to byte data. Unknown type. %d", field.code);
            return false;
    }
    NSLog("<ERROR> Invalid object type. %s. Type: %@", expected, classNameOf(element));
    return false;
}

}  // namespace

// Replaces the record's contents with the text. The old bytes go before the value is examined, so
// a value that isn't a string returns false and leaves the record emptied, not unchanged.
bool NANOConvertStringToArrayInfo(const Value& string, NANOArrayInfo* record) {
    if (!record) return false;
    nano_free_string(record);
    const std::string* text = string.string();
    return text && fillRecord(record, text->data(), text->size());
}

// Counterpart for binary data, with the same early release of the old bytes.
bool NANOConvertNSDataToArrayInfo(const Value& data, NANOArrayInfo* record) {
    if (!record) return false;
    nano_free_string(record);
    const foundation::Data* bytes = data.data();
    return bytes && fillRecord(record, bytes->data(), bytes->size());
}

// Checks the record itself first so that the log line can include the message name.
bool NANOHasField(const NANOMessage& message, int32_t index) {
    NANOMessageInfo* info = recordOf(message);
    if (!info) {
        NSLog("ProtocolBuffer message hasn't been initialized. HasField operation can't be performed. Message name %s",
              message ? message->messageID() : nullptr);
        return false;
    }
    auto field = fieldOf(message, index, "HasField", Rule::Any);
    if (!field) return false;
    // With types in the record, a repeated field always counts as present, even with no elements.
    // Without them, only a filled slot counts, whatever the type.
    if (!info->fieldTypes) return field->slot != nullptr;
    return NANOIsRepeated(field->code) || field->slot != nullptr;
}

void NANOClearField(const NANOMessage& message, int32_t index) {
    // Any field type may be cleared, so only the record and the index can be refused.
    if (auto field = fieldOf(message, index, "ClearField", Rule::Any)) clearField(message, *field);
}

bool NANOGetBool(const NANOMessage& message, int32_t index) {
    auto field = fieldOf(message, index, "GetBool", Rule::Bool);
    // Only the low byte of the cell holds the bool. An absent field reads as false, the same as a
    // stored false.
    return field && field->slot && (nano_cell_bits(field->slot) & 0xFF) != 0;
}

void NANOSetBool(const NANOMessage& message, int32_t index, bool value) {
    // The setter receives the slot's address, not its content, because an unset field has an empty
    // slot that must be given a cell.
    if (auto field = fieldOf(message, index, "SetBool", Rule::Bool)) nano_set_bool(&field->slot, value);
}

int32_t NANOGetInt32(const NANOMessage& message, int32_t index) {
    auto field = fieldOf(message, index, "GetInt32", Rule::Int32);
    // Absent and stored zero look the same to the caller; NANOHasField tells them apart.
    if (!field || !field->slot) return 0;
    return int32_t(uint32_t(nano_cell_bits(field->slot)));
}

void NANOSetInt32(const NANOMessage& message, int32_t index, int32_t value) {
    // Converted to unsigned at 32 bits, so -1 is handed on as 0xFFFFFFFF and not sign-extended to
    // 64 bits.
    if (auto field = fieldOf(message, index, "SetInt32", Rule::Int32)) nano_set_uint32(&field->slot, uint32_t(value));
}

int64_t NANOGetInt64(const NANOMessage& message, int32_t index) {
    auto field = fieldOf(message, index, "GetInt64", Rule::Int64);
    if (!field || !field->slot) return 0;
    // Same 64 bits read as signed, so a stored value of 2^63 or more comes out negative.
    return int64_t(nano_cell_bits(field->slot));
}

void NANOSetInt64(const NANOMessage& message, int32_t index, int64_t value) {
    if (auto field = fieldOf(message, index, "SetInt64", Rule::Int64)) nano_set_uint64(&field->slot, uint64_t(value));
}

float NANOGetFloat(const NANOMessage& message, int32_t index) {
    auto field = fieldOf(message, index, "GetFloat", Rule::Float);
    return field && field->slot ? nano_cell_float(field->slot) : 0.0f;
}

void NANOSetFloat(const NANOMessage& message, int32_t index, float value) {
    if (auto field = fieldOf(message, index, "SetFloat", Rule::Float)) nano_set_float(&field->slot, value);
}

double NANOGetDouble(const NANOMessage& message, int32_t index) {
    auto field = fieldOf(message, index, "GetDouble", Rule::Double);
    return field && field->slot ? nano_cell_double(field->slot) : 0.0;
}

void NANOSetDouble(const NANOMessage& message, int32_t index, double value) {
    if (auto field = fieldOf(message, index, "SetDouble", Rule::Double)) nano_set_double(&field->slot, value);
}

std::optional<std::string> NANOGetString(const NANOMessage& message, int32_t index) {
    auto field = fieldOf(message, index, "GetString", Rule::String);
    if (!field) return std::nullopt;
    // An empty slot needs no test here, as stringOf answers nullopt for a null record. Thus an
    // unset name gives nullopt and a name set to "" gives "".
    return stringOf(static_cast<const NANOArrayInfo*>(field->slot));
}

void NANOSetString(const NANOMessage& message, int32_t index, const Value& value) {
    auto field = fieldOf(message, index, "SetString", Rule::String);
    if (!field) return;
    // Null removes the field, unlike an empty string, which remains present and is written with
    // length zero.
    if (value.isNull()) return clearField(message, *field);
    if (NANOArrayInfo* record = recordInSlot(field->slot)) NANOConvertStringToArrayInfo(value, record);
}

std::optional<foundation::Data> NANOGetBytes(const NANOMessage& message, int32_t index) {
    auto field = fieldOf(message, index, "GetBytes", Rule::Bytes);
    if (!field) return std::nullopt;
    return dataOf(static_cast<const NANOArrayInfo*>(field->slot));
}

void NANOSetBytes(const NANOMessage& message, int32_t index, const Value& value) {
    // The rule also admits string fields, and the bytes are not checked as UTF-8; text stored this
    // way may later be unreadable through NANOGetString.
    auto field = fieldOf(message, index, "SetBytes", Rule::Bytes);
    if (!field) return;
    if (value.isNull()) return clearField(message, *field);
    if (NANOArrayInfo* record = recordInSlot(field->slot)) NANOConvertNSDataToArrayInfo(value, record);
}

// Builds a new object from the stored record, so changes to the result do not reach the parent;
// store it with NANOSetMessage to apply them. The class is examined only when the field is set, so
// an absent field returns null without a log line.
NANOMessage NANOGetMessage(const NANOMessage& message, int32_t index, const NANOMessageClass* messageClass) {
    auto field = fieldOf(message, index, "GetMessage", Rule::Message);
    if (!field || !field->slot) return nullptr;
    if (!messageClass || !messageClass->initWithMessageInfo) {
        NSLog("<ERROR> Provided class doesn't implement initWithMessageInfo: method. Class: %@",
              classNameOf(messageClass));
        return nullptr;
    }
    return messageClass->initWithMessageInfo(static_cast<const NANOMessageInfo*>(field->slot));
}

void NANOSetMessage(const NANOMessage& message, int32_t index, const NANOMessage& value) {
    auto field = fieldOf(message, index, "SetMessage", Rule::Message);
    if (!field) return;
    // Checked before clearing, so a value of the wrong kind leaves the old sub-message in place.
    if (value && !isFieldKind(*field, value)) return logKindMismatch(*field, value);
    // copyMessageInto overwrites the slot without releasing it, so the old record must go first.
    // With a null value this is all that happens.
    clearField(message, *field);
    if (value) copyMessageInto(field->slot, value);
}

// Returns nullopt when the field can't be read as an array, and an empty array when it merely has
// no elements.
std::optional<foundation::Array> NANOGetArray(const NANOMessage& message, int32_t index,
                                              const NANOMessageClass* elementClass) {
    auto field = fieldOf(message, index, "GetArray", Rule::Repeated);
    if (!field) return std::nullopt;
    auto* array = static_cast<const NANOArrayInfo*>(field->slot);
    if (!array) {
        NSLog("<ERROR> Repeated field should have been allocated");
        return std::nullopt;
    }
    foundation::Array result;
    if (!array->data) return result;
    auto* elements = static_cast<void* const*>(array->data);
    result.reserve(array->count);
    for (uint32_t i = 0; i < array->count; ++i) {
        if (!elements[i]) {
            NSLog("<ERROR> Unable to convert NULL data to an ObjC object");
            // Elements that can't be converted are skipped, so the result may be shorter than the
            // stored count and its positions may not match the stored ones.
            continue;
        }
        if (auto value = elementValue(field->code, elements[i], elementClass)) result.push_back(std::move(*value));
    }
    return result;
}

// Stores all the elements or none: the old contents are dropped first, and a failing element
// empties the field again.
void NANOSetArray(const NANOMessage& message, int32_t index, const std::optional<foundation::Array>& array) {
    auto field = fieldOf(message, index, "SetArray", Rule::Repeated);
    if (!field) return;
    auto* record = static_cast<NANOArrayInfo*>(field->slot);
    if (!record) {
        NSLog("<ERROR> Repeated field should have been allocated");
        return;
    }
    // The record pointer is used again below, which relies on clearing a repeated field emptying
    // its array record but not freeing it.
    clearField(message, *field);
    if (!array || array->empty()) return;
    if (array->size() >= UINT32_MAX) return;
    // Zeroed memory gives storeElement the empty slots it expects, and lets a half-filled array be
    // told from its unused places.
    record->data = std::calloc(array->size(), sizeof(void*));
    if (!record->data) {
        NSLog("<ERROR> Unable to set NULL data to an ObjC object");
        return clearField(message, *field);
    }
    // Set before the elements are stored so that clearing after a failure covers them. If the
    // second of three fails, the first is released too and the third is still null.
    record->count = uint32_t(array->size());
    auto* elements = static_cast<void**>(record->data);
    for (size_t i = 0; i < array->size(); ++i) {
        if (!storeElement(*field, (*array)[i], elements[i])) return clearField(message, *field);
    }
}
