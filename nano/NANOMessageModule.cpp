/*
 * Converts between protobuf bytes, nanopb structures and generic records whose `values` array
 * holds one heap-allocated slot per field, driven entirely by a kind's field table. A decode hooks
 * callbacks into a scratch structure with setDecoders, runs nanopb once or twice over the same
 * bytes, then lets populate move the static values into the record. Strings, bytes and repeated
 * fields reach the record through callbacks during the pass, while scalars and presence flags wait
 * in the structure until the end. Sub-messages are handled through the function table of their own
 * kind, so most operations recurse along the message tree. Ownership follows that tree: a record
 * owns its slots, and a partly built child is linked to its parent early so that freeing the
 * parent releases it.
 */
#include "nano/NANOMessageModule.h"

#include <pb_common.h>
#include <pb_decode.h>
#include <pb_encode.h>

#include <cstdlib>
#include <cstring>

#include "nano/NANOCallbacks.h"
#include "nano/NANOFieldLayout.h"
#include "nano/NANOPrint.h"
#include "nano/NANOWireEncoder.h"

namespace nano {
namespace {

// A zeroed nanopb structure of one kind, for the length of one decode or encode.
class ScratchStruct {
public:
    // A size of 0 becomes 1, so a null pointer from get() can only mean that the allocation
    // failed. `size_` has to stay declared before `pointer_`, because members are initialised in
    // declaration order and the allocation reads it.
    explicit ScratchStruct(const NANOMessageKind& kind)
        : size_(kind.nanopbSize ? kind.nanopbSize : 1), pointer_(std::calloc(1, size_)) {}
    ~ScratchStruct() { std::free(pointer_); }
    ScratchStruct(const ScratchStruct&) = delete;
    ScratchStruct& operator=(const ScratchStruct&) = delete;

    void* get() const { return pointer_; }
    // Needs a successful allocation, so callers test get() before the first clear().
    void clear() { std::memset(pointer_, 0, size_); }

private:
    size_t size_;
    void* pointer_;
};

const NANOFieldInfo& fieldOf(const NANOMessageKind& kind, int index) { return kind.fields[index]; }
// For a repeated field this is the kind of one element, which is why callers test isRepeated
// separately and usually first.
NANOValueKind valueKindOf(const NANOFieldInfo& field) { return NANOValueKindOf(field.type); }
bool isRepeated(const NANOFieldInfo& field) { return NANOIsRepeated(field.type); }

pb_callback_t* callbackOf(const pb_field_iter_t& it) { return static_cast<pb_callback_t*>(it.pData); }
// For a static field, nanopb's `pSize` points at the presence flag. For a callback field it must
// not be read this way, so callers sort out strings, bytes and repeated fields before using it.
bool* presenceOf(const pb_field_iter_t& it) { return static_cast<bool*>(it.pSize); }

// Frees one value (a single field's or an element's), whatever its kind.
void freeValue(const NANOFieldInfo& field, void* value) {
    switch (valueKindOf(field)) {
        case NANOValueKind::String:
        case NANOValueKind::Bytes:
            nano_free_string(static_cast<NANOArrayInfo*>(value));
            std::free(value);
            break;
        case NANOValueKind::Message: field.messageKind->module.free(static_cast<NANOMessageInfo*>(value)); break;
        default: std::free(value); break;
    }
}

// Copies one value into an empty slot. Elements of repeated enum and int32 fields are
// copied as 32-bit values.
bool copyValue(const NANOFieldInfo& field, const void* value, void** slot) {
    switch (valueKindOf(field)) {
        case NANOValueKind::Float: return nano_set_float(slot, nano_cell_float(value));
        case NANOValueKind::String:
        case NANOValueKind::Bytes: {
            auto* record = static_cast<const NANOArrayInfo*>(value);
            if (record->data) return nano_set_string(slot, record->data, record->count);
            *slot = std::calloc(1, sizeof(NANOArrayInfo));  // present without bytes, as in the source
            return *slot != nullptr;
        }
        case NANOValueKind::Message: {
            // The typed local is needed because the slot is a `void**`. It is stored even when the
            // copy failed, so a half-built sub-message hangs in the parent's tree and is released
            // with it.
            NANOMessageInfo* copy = nullptr;
            const bool copied = field.messageKind->module.copy(&copy, static_cast<const NANOMessageInfo*>(value));
            *slot = copy;
            return copied;
        }
        case NANOValueKind::Enum:
        case NANOValueKind::Int32:
            if (isRepeated(field)) return nano_set_uint32(slot, uint32_t(nano_cell_bits(value)));
            return nano_set_uint64(slot, nano_cell_bits(value));
        default: return nano_set_uint64(slot, nano_cell_bits(value));
    }
}

// The destination must be an empty array record, since its `data` is overwritten without being
// freed. A source with no elements or no `data` leaves it empty and counts as success.
bool copyElements(const NANOFieldInfo& field, const NANOArrayInfo* source, NANOArrayInfo* destination) {
    if (source->count == 0 || !source->data) return true;
    destination->data = std::calloc(source->count, sizeof(void*));
    if (!destination->data) return false;
    // The count is set before any element is copied. If the third of five copies fails, freeField
    // still visits all five slots, frees those that were filled and skips the null ones left by
    // calloc.
    destination->count = source->count;
    auto* from = static_cast<void* const*>(source->data);
    auto* to = static_cast<void**>(destination->data);
    for (uint32_t i = 0; i < source->count; ++i) {
        // A null element is kept as a null slot, so positions in the copy match those in the
        // source.
        if (from[i] && !copyValue(field, from[i], &to[i])) return false;
    }
    return true;
}

// Array sizes are unknown until the bytes have been read once, so one repeated field anywhere in
// the embedded tree calls for two passes. The walk descends through single sub-messages only: a
// message whose sole field is a sub-message with a repeated string gives true. Elements of a
// repeated message need no look here, because each is decoded on its own by decodeRepeated.
bool needsSecondPass(const NANOMessageKind& kind) {
    for (int i = 0; i < kind.fieldCount; ++i) {
        const NANOFieldInfo& field = fieldOf(kind, i);
        if (isRepeated(field)) return true;
        if (valueKindOf(field) == NANOValueKind::Message && field.messageKind && needsSecondPass(*field.messageKind)) {
            return true;
        }
    }
    return false;
}

bool decodePass(const NANOMessageKind& kind, const uint8_t* bytes, size_t length, void* pbStruct) {
    // A null `bytes` is swapped for the address of this byte so that the stream has a real buffer.
    // The length is passed on unchanged, so null may only come with length 0.
    static const uint8_t kNoBytes = 0;
    pb_istream_t stream = pb_istream_from_buffer(bytes ? bytes : &kNoBytes, length);
    if (pb_decode(&stream, kind.nanopbFields, pbStruct)) return true;
    print("<ERROR> %s decoder failed: %s\n", kind.name, PB_GET_ERROR(&stream));
    return false;
}

// Called by populate only for fields that are present. Values are read with memcpy at the width of
// the structure's member, which avoids alignment and aliasing trouble.
void storeScalar(NANOValueKind kind, const pb_field_iter_t& it, void** slot) {
    const void* value = it.pData;
    // Here the structure holds a 32-bit field in a 64-bit member, and only the low half is kept:
    // 0x100000005 is stored as 5.
    if (isWidenedUnsigned32(kind, it)) {
        uint64_t wide;
        std::memcpy(&wide, value, sizeof wide);
        nano_set_uint32(slot, uint32_t(wide));
        return;
    }
    switch (kind) {
        // The flag is read as a byte rather than as a bool, so a nonzero byte of whatever value
        // counts as true.
        case NANOValueKind::Bool: nano_set_bool(slot, *static_cast<const uint8_t*>(value) != 0); break;
        case NANOValueKind::Float: nano_set_float(slot, nano_cell_float(value)); break;
        case NANOValueKind::Double: nano_set_double(slot, nano_cell_double(value)); break;
        case NANOValueKind::Enum:
        case NANOValueKind::Int32:
        case NANOValueKind::UInt32: {
            // Signed values travel as their bit pattern: an int32 of -1 is passed on as
            // 0xFFFFFFFF, and loadScalar writes the same 32 bits back.
            uint32_t bits;
            std::memcpy(&bits, value, sizeof bits);
            nano_set_uint32(slot, bits);
            break;
        }
        default: nano_set_uint64(slot, nano_cell_bits(value)); break;
    }
}

// The reverse of storeScalar: writes a cell into the structure at the width of the member. The
// caller sets the presence flag itself.
void loadScalar(NANOValueKind kind, const void* cell, const pb_field_iter_t& it) {
    void* value = it.pData;
    if (isWidenedUnsigned32(kind, it)) {
        // The cast drops the upper half of the cell before widening, so the 64-bit member receives
        // a value no greater than 0xFFFFFFFF.
        const uint64_t wide = uint32_t(nano_cell_bits(cell));
        std::memcpy(value, &wide, sizeof wide);
        return;
    }
    switch (kind) {
        // Only the lowest byte of the cell decides: 0x01 gives true, 0x100 gives false.
        case NANOValueKind::Bool: *static_cast<bool*>(value) = (nano_cell_bits(cell) & 0xFF) != 0; break;
        case NANOValueKind::Float: std::memcpy(value, cell, 4); break;
        case NANOValueKind::Enum:
        case NANOValueKind::Int32:
        case NANOValueKind::UInt32: {
            const uint32_t bits = uint32_t(nano_cell_bits(cell));
            std::memcpy(value, &bits, sizeof bits);
            break;
        }
        default: std::memcpy(value, cell, 8); break;
    }
}

}  // namespace

bool initMessage(const NANOMessageKind& kind, NANOMessageInfo* info) {
    if (!info) return false;
    // At least one slot is requested, so a kind without fields still gets a non-null `values`,
    // which the other functions take as the sign of an initialised record. An earlier `values`
    // pointer would be overwritten, not freed.
    info->values = static_cast<void**>(std::calloc(kind.fieldCount ? kind.fieldCount : 1, sizeof(void*)));
    if (!info->values) return false;
    info->fieldTypes = kind.fieldTypes;
    // The pointer itself is stored, and isRecordOfKind compares pointers, not text. An equal name
    // at another address would not be recognised.
    info->messageName = kind.name;
    for (int i = 0; i < kind.fieldCount; ++i) {
        if (!isRepeated(fieldOf(kind, i))) continue;
        info->values[i] = std::calloc(1, sizeof(NANOArrayInfo));
        if (!info->values[i]) {
            // Slots of single fields are still null here and free ignores them, so the loop need
            // not tell the two sorts apart. `values` is then nulled so that a later freeMessage
            // does not free it again.
            for (int j = 0; j < i; ++j) std::free(info->values[j]);
            std::free(info->values);
            info->values = nullptr;
            return false;
        }
    }
    return true;
}

bool allocArrays(const NANOMessageKind& kind, NANOMessageInfo* info) {
    if (!info || !info->values) return false;
    for (int i = 0; i < kind.fieldCount; ++i) {
        const NANOFieldInfo& field = fieldOf(kind, i);
        void* value = info->values[i];
        if (isRepeated(field)) {
            auto* array = static_cast<NANOArrayInfo*>(value);
            if (!array) {
                print("<ERROR> Cannot allocate %s arrays. Missing params field (%s)", kind.name, field.name);
                return false;
            }
            // Allocating `data` is what switches the repeated callbacks from counting to filling,
            // as decodeRepeated shows. A field with count 0 keeps null `data`, which is harmless
            // because the second pass reads the same bytes and meets no element either.
            if (array->count > 0 && !array->data) {
                array->data = std::calloc(array->count, sizeof(void*));
                if (!array->data) return false;
            }
            // The filling pass starts at slot 0 and advances this index by one per element.
            array->fillIndex = 0;
        } else if (valueKindOf(field) == NANOValueKind::Message && value) {
            if (!field.messageKind->module.allocArrays(static_cast<NANOMessageInfo*>(value))) return false;
        }
    }
    return true;
}

void populate(const NANOMessageKind& kind, const void* pbStruct, NANOMessageInfo* info) {
    if (!pbStruct || !info || !info->values) return;
    for (int i = 0; i < kind.fieldCount; ++i) {
        const NANOFieldInfo& field = fieldOf(kind, i);
        const NANOValueKind valueKind = valueKindOf(field);
        // These fields were already written into the record by their callbacks, and their
        // structure members are callbacks without a presence flag.
        if (isRepeated(field) || valueKind == NANOValueKind::String || valueKind == NANOValueKind::Bytes) continue;
        pb_field_iter_t it;
        if (!fieldAt(kind, pbStruct, i, &it)) continue;
        const bool present = *presenceOf(it);
        if (valueKind == NANOValueKind::Message) {
            auto* sub = static_cast<NANOMessageInfo*>(info->values[i]);
            // setDecoders gave each single sub-message a record before it was known whether the
            // bytes contain one. Now the presence flag decides whether that record is filled or
            // dropped.
            if (!sub) continue;
            if (present) {
                field.messageKind->module.populate(it.pData, sub);
            } else {
                field.messageKind->module.free(sub);
                info->values[i] = nullptr;
            }
        } else if (present) {
            storeScalar(valueKind, it, &info->values[i]);
        }
    }
}

bool freeField(const NANOMessageKind& kind, NANOMessageInfo* info, int index) {
    if (!info || !info->values) return false;
    // The index can come from outside through the module table, and fieldOf does no bounds check,
    // so it is tested before use.
    if (index < 0 || index >= kind.fieldCount) {
        print("<ERROR> %s: Cannot deallocate field %d: Unknown field\n", kind.name, index);
        return false;
    }
    const NANOFieldInfo& field = fieldOf(kind, index);
    // A reference, so that setting it to null below changes the record itself and a second call
    // finds nothing to free.
    void*& slot = info->values[index];
    if (!isRepeated(field)) {
        if (slot) freeValue(field, slot);
        slot = nullptr;
        return true;
    }
    auto* array = static_cast<NANOArrayInfo*>(slot);
    if (!array) return true;
    if (auto* elements = static_cast<void**>(array->data)) {
        // Null elements are normal here: a decode or copy that stopped midway leaves the remaining
        // slots null.
        for (uint32_t i = 0; i < array->count; ++i) {
            if (elements[i]) freeValue(field, elements[i]);
        }
    }
    nano_init_array_info(array);
    return true;
}

bool freeMessage(const NANOMessageKind& kind, NANOMessageInfo* info) {
    if (!info) return false;
    if (info->values) {
        for (int i = 0; i < kind.fieldCount; ++i) {
            freeField(kind, info, i);
            // freeField keeps the array record of a repeated field, so it is released here. The
            // slots of single fields are already null by then.
            if (isRepeated(fieldOf(kind, i))) std::free(info->values[i]);
        }
        std::free(info->values);
    }
    std::free(info);
    return true;
}

bool copyMessage(const NANOMessageKind& kind, NANOMessageInfo** destination, const NANOMessageInfo* source) {
    // All checks come before the old destination is freed, so a refused source leaves it
    // untouched. Copying a record onto itself is refused because freeing the destination would
    // destroy the source.
    if (!destination || !isRecordOfKind(kind, source) || *destination == source) return false;
    if (*destination) kind.module.free(*destination);
    *destination = nullptr;
    auto* copy = static_cast<NANOMessageInfo*>(std::calloc(1, sizeof(NANOMessageInfo)));
    if (!copy) return false;
    if (!kind.module.init(copy)) {
        std::free(copy);
        return false;
    }
    *destination = copy;
    // The new record already sits in `*destination`, so after a failure below the caller holds a
    // partial copy and has to free it. NANOMessageWrapper does so through its destructor when
    // initWithMessageInfo gives up.
    for (int i = 0; i < kind.fieldCount; ++i) {
        const NANOFieldInfo& field = fieldOf(kind, i);
        const void* value = source->values[i];
        if (!value) continue;
        const bool copied = isRepeated(field) ? copyElements(field, static_cast<const NANOArrayInfo*>(value),
                                                             static_cast<NANOArrayInfo*>(copy->values[i]))
                                              : copyValue(field, value, &copy->values[i]);
        if (!copied) return false;
    }
    return true;
}

// The callbacks keep pointers into the record, so its `values` array and array records must stay
// in place until the last pass is over. On failure the record may be partly prepared, and it stays
// with the caller.
bool setDecoders(const NANOMessageKind& kind, NANOMessageInfo* info, void* pbStruct) {
    if (!info || !info->values || !pbStruct) return false;
    for (int i = 0; i < kind.fieldCount; ++i) {
        const NANOFieldInfo& field = fieldOf(kind, i);
        const NANOValueKind valueKind = valueKindOf(field);
        pb_field_iter_t it;
        if (!fieldAt(kind, pbStruct, i, &it)) return false;
        if (isRepeated(field)) {
            if (!info->values[i]) return false;
            // Emptying the field returns it to the counting state; elements left from an earlier
            // decode would otherwise make the callback start by filling.
            freeField(kind, info, i);
            pb_callback_t* callback = callbackOf(it);
            switch (valueKind) {
                case NANOValueKind::String: callback->funcs.decode = nano_decode_repeated_string; break;
                case NANOValueKind::Bytes: callback->funcs.decode = nano_decode_repeated_bytes; break;
                case NANOValueKind::Message: callback->funcs.decode = field.messageKind->module.decodeRepeated; break;
                case NANOValueKind::Float:
                case NANOValueKind::Double: return false;  // no repeated fixed-width fields in these messages
                // The remaining kinds, such as bool, enum and the integers, share one callback for
                // repeated values.
                default: callback->funcs.decode = nano_decode_repeated_uint64; break;
            }
            // A repeated field passes its existing array record, whereas a single string or bytes
            // field below passes the address of its slot, because the value does not exist yet.
            callback->arg = info->values[i];
        } else if (valueKind == NANOValueKind::String || valueKind == NANOValueKind::Bytes) {
            pb_callback_t* callback = callbackOf(it);
            callback->funcs.decode = valueKind == NANOValueKind::String ? nano_decode_string : nano_decode_bytes;
            callback->arg = &info->values[i];
        } else if (valueKind == NANOValueKind::Message) {
            const NANOMessageModule& sub = field.messageKind->module;
            if (info->values[i]) sub.free(static_cast<NANOMessageInfo*>(info->values[i]));
            // The sub-record is needed before decoding, because callbacks inside the sub-message
            // must have slots to point at. populate removes it again if the sub-message turns out
            // to be absent.
            auto* record = static_cast<NANOMessageInfo*>(std::calloc(1, sizeof(NANOMessageInfo)));
            info->values[i] = record;
            if (!record) return false;
            if (!sub.init(record)) {
                std::free(record);
                info->values[i] = nullptr;
                return false;
            }
            // `it.pData` is the sub-structure embedded in the parent's scratch structure, so one
            // nanopb pass over the parent also runs the callbacks of its sub-messages.
            if (!sub.setDecoders(record, it.pData)) return false;
        }
    }
    return true;
}

bool decodeMessage(const NANOMessageKind& kind, const uint8_t* bytes, size_t length, NANOMessageInfo* info) {
    if (!info) {
        print("<ERROR> %s decoder failed: message_info is NULL", kind.name);
        return false;
    }
    // One structure serves both passes, so the callbacks set below drive counting and filling
    // alike. After a failure `info` can hold partial results, which the caller still owns.
    ScratchStruct pbStruct(kind);
    if (!pbStruct.get()) return false;
    if (!kind.module.setDecoders(info, pbStruct.get())) {
        print("<ERROR> %s decoder failed: Unable to set decoders", kind.name);
        return false;
    }
    if (!decodePass(kind, bytes, length, pbStruct.get())) return false;
    if (needsSecondPass(kind)) {
        if (!kind.module.allocArrays(info)) {
            print("<ERROR> %s decoder failed: Unable to allocate arrays", kind.name);
            return false;
        }
        if (!decodePass(kind, bytes, length, pbStruct.get())) return false;
    }
    kind.module.populate(pbStruct.get(), info);
    return true;
}

bool decodeRepeated(const NANOMessageKind& kind, pb_istream_t* stream, const pb_field_t*, void** arg) {
    auto* array = arg ? static_cast<NANOArrayInfo*>(*arg) : nullptr;
    if (!array) {
        print("<ERROR> %s decoder failed: Invalid arg parameter", kind.name);
        return false;
    }
    // Null `data` marks the counting pass. nanopb hands the callback a stream limited to one
    // element, so skipping `bytes_left` bytes consumes exactly that element. With three elements
    // on the wire `count` ends at 3, and allocArrays then provides slots 0 to 2.
    if (!array->data) {  // counting pass
        if (!pb_read(stream, nullptr, stream->bytes_left)) {
            print("<ERROR> %s decoder failed: %s\n", kind.name, PB_GET_ERROR(stream));
            return false;
        }
        // Stops before the 32-bit count would wrap to 0.
        if (array->count == UINT32_MAX) return false;
        ++array->count;
        return true;
    }
    // Keeps the write inside the array even if the filling pass were to meet more elements than
    // were counted.
    if (array->fillIndex >= array->count) return false;
    void** slot = &static_cast<void**>(array->data)[array->fillIndex];
    const size_t length = stream->bytes_left;
    // The element's bytes are copied out because its own decode may need to read them twice, and a
    // stream can be read only once. An empty element still gets a one-byte buffer, so null means
    // failure.
    auto* buffer = static_cast<uint8_t*>(std::malloc(length ? length : 1));
    if (!buffer || !pb_read(stream, buffer, length)) {
        std::free(buffer);
        print("<ERROR> %s decoder failed: Unable to extract buffer from stream", kind.name);
        return false;
    }
    auto* element = static_cast<NANOMessageInfo*>(std::calloc(1, sizeof(NANOMessageInfo)));
    if (!element || !kind.module.init(element)) {
        std::free(element);
        std::free(buffer);
        print("<ERROR> %s decoder failed: Unable to initialize MessageInfo", kind.name);
        return false;
    }
    *slot = element;
    // The element is already in its slot, so if decoding fails it is freed with the array. Its
    // nested repeated fields get their own counting and filling passes inside this call.
    const bool decoded = kind.module.decode(buffer, length, element);
    std::free(buffer);
    if (!decoded) {
        print("<ERROR> %s decoder failed: Unable to decode repeated %s", kind.name, kind.name);
        return false;
    }
    ++array->fillIndex;
    return true;
}

// Needs a zeroed structure, because presence flags are only ever set to true here. Callbacks keep
// pointers into the record instead of copies, so it must stay alive and unchanged until encoding
// ends.
bool setEncoders(const NANOMessageKind& kind, const NANOMessageInfo* info, void* pbStruct) {
    if (!info || !info->values || !pbStruct) return false;
    for (int i = 0; i < kind.fieldCount; ++i) {
        const NANOFieldInfo& field = fieldOf(kind, i);
        const NANOValueKind valueKind = valueKindOf(field);
        void* value = info->values[i];
        pb_field_iter_t it;
        if (!fieldAt(kind, pbStruct, i, &it)) return false;
        if (isRepeated(field)) {
            auto* array = static_cast<NANOArrayInfo*>(value);
            if (!array) {
                print("<ERROR> %s Encoder: '%s' should have been allocated", kind.name, field.name);
                return false;
            }
            // Without an encode callback nanopb writes nothing for the field, which is how an
            // empty repeated field is expressed. The test precedes the switch, so an empty float
            // or double array does not fail here.
            if (array->count == 0) continue;
            pb_callback_t* callback = callbackOf(it);
            switch (valueKind) {
                case NANOValueKind::String: callback->funcs.encode = nano_encode_repeated_string; break;
                case NANOValueKind::Bytes: callback->funcs.encode = nano_encode_repeated_bytes; break;
                case NANOValueKind::Message: callback->funcs.encode = field.messageKind->module.encodeRepeated; break;
                case NANOValueKind::Float:
                case NANOValueKind::Double: return false;
                default: callback->funcs.encode = nano_encode_repeated_uint64; break;
            }
            callback->arg = array;
        } else if (!value) {
            continue;
        } else if (valueKind == NANOValueKind::String || valueKind == NANOValueKind::Bytes) {
            pb_callback_t* callback = callbackOf(it);
            callback->funcs.encode = valueKind == NANOValueKind::String ? nano_encode_string : nano_encode_bytes;
            callback->arg = value;
        } else if (valueKind == NANOValueKind::Message) {
            *presenceOf(it) = true;
            if (!field.messageKind->module.setEncoders(static_cast<const NANOMessageInfo*>(value), it.pData)) {
                return false;
            }
        } else {
            *presenceOf(it) = true;
            loadScalar(valueKind, value, it);
        }
    }
    return true;
}

int encodeMessage(const NANOMessageKind& kind, const NANOMessageInfo* info, foundation::Data* buffer) {
    return encodeRecord(kind, info, buffer);
}

int encodeMessageNestedForTesting(const NANOMessageKind& kind, const NANOMessageInfo* info, foundation::Data* buffer) {
    if (!buffer) return -1;
    // Cleared first, so that a failure in setEncoders returns -1 with an empty buffer.
    buffer->clear();
    ScratchStruct pbStruct(kind);
    if (!pbStruct.get() || !kind.module.setEncoders(info, pbStruct.get())) return -1;
    return nano_two_pass_encoding(kind.nanopbFields, pbStruct.get(), buffer);
}

// nanopb calls this once per field, not once per element, so it writes the tag and the
// length-prefixed body of each element itself. It may run several times for one message, since
// nanopb sizes a sub-message before writing it, so it must leave the record unchanged.
bool encodeRepeated(const NANOMessageKind& kind, pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
    auto* array = arg ? static_cast<const NANOArrayInfo*>(*arg) : nullptr;
    if (!array) return false;
    if (array->count == 0) return true;
    if (!array->data) return false;
    ScratchStruct pbStruct(kind);
    if (!pbStruct.get()) return false;
    auto* elements = static_cast<void* const*>(array->data);
    for (uint32_t i = 0; i < array->count; ++i) {
        // Presence flags and callbacks of the previous element would otherwise carry over: a field
        // set in element 0 but absent in element 1 would be written for both.
        pbStruct.clear();
        // A null element makes setEncoders fail, and with it the whole field; it is not skipped.
        if (!kind.module.setEncoders(static_cast<const NANOMessageInfo*>(elements[i]), pbStruct.get())) return false;
        if (!pb_encode_tag_for_field(stream, field) ||
            !pb_encode_submessage(stream, kind.nanopbFields, pbStruct.get())) {
            return false;
        }
    }
    return true;
}

}  // namespace nano
