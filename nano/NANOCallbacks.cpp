/*
 * Moves values between heap-allocated slots and nanopb streams, and encodes a whole structure into
 * a byte buffer. Decoding a repeated field takes two runs over the same input with one array
 * record: the first raises its count, then the caller supplies that many zeroed element slots, and
 * the second fills them in wire order. String and bytes fields share one path, since both are
 * length-delimited on the wire. Buffers made here come from calloc, so they must be released with
 * free.
 */
#include "nano/NANOCallbacks.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "nano/NANOPrint.h"

namespace {

// A filled slot is overwritten in place, and its cell size is not checked. A slot must therefore
// keep the width it was created with: a 4-byte float cell cannot later take an 8-byte value.
template <class T>
bool setCell(void** slot, T value, size_t cellSize) {
    if (!slot) return false;
    if (!*slot) {
        *slot = std::calloc(1, cellSize);
        if (!*slot) return false;
    }
    std::memcpy(*slot, &value, sizeof value);
    return true;
}

// A slot's string record, created empty when the slot has none.
NANOArrayInfo* stringRecordIn(void** slot) {
    if (!*slot) *slot = std::calloc(1, sizeof(NANOArrayInfo));
    return static_cast<NANOArrayInfo*>(*slot);
}

// Reads the rest of the stream into a new buffer of the record (an empty value gets a
// non-null buffer too).
bool readValueInto(pb_istream_t* stream, NANOArrayInfo* record) {
    const size_t length = stream->bytes_left;
    if (length > NANOMaxDecodedStringLength) {
        nano::print("Unable to process proto stream. Buffer is too big. %zu > %d", length,
                    int(NANOMaxDecodedStringLength));
        return false;
    }
    // One byte is requested for an empty value because calloc may return null for size zero, which
    // would look like a failed allocation and later like a value without bytes.
    auto* buffer = static_cast<uint8_t*>(std::calloc(length ? length : 1, 1));
    if (!buffer) return false;
    if (!pb_read(stream, buffer, length)) {
        std::free(buffer);
        record->data = nullptr;
        return false;
    }
    // The record takes ownership only after the full read, so it never points at a partly filled
    // buffer.
    record->data = buffer;
    record->count = uint32_t(length);
    return true;
}

// Reading into a null buffer makes nanopb discard the bytes. They must be consumed so that
// decoding can continue with the next field.
bool skipRest(pb_istream_t* stream) { return pb_read(stream, nullptr, stream->bytes_left); }

NANOArrayInfo* arrayArgument(void** arg) { return arg ? static_cast<NANOArrayInfo*>(*arg) : nullptr; }
NANOArrayInfo* arrayArgument(void* const* arg) { return arg ? static_cast<NANOArrayInfo*>(*arg) : nullptr; }

// The element slot a filling pass stores into next, or null when every slot is filled.
void** nextElementSlot(NANOArrayInfo* array) {
    // With a count of 3, calls hand out slots 0, 1 and 2; a fourth element gets null, which makes
    // its decoder fail instead of writing past the slots.
    if (array->fillIndex >= array->count) return nullptr;
    return &static_cast<void**>(array->data)[array->fillIndex++];
}

bool countElement(NANOArrayInfo* array) {
    // Stops before the count would wrap to 0, which would make the slot array too small for the
    // elements.
    if (array->count == UINT32_MAX) return false;
    ++array->count;
    return true;
}

// Writes tag, length, then bytes: "ab" in string field 1 becomes 0A 02 61 62.
bool encodeStringRecord(pb_ostream_t* stream, const pb_field_t* field, const NANOArrayInfo* record) {
    if (!record || !record->data) return false;
    return pb_encode_tag_for_field(stream, field) &&
           pb_encode_string(stream, static_cast<const pb_byte_t*>(record->data), record->count);
}

// The elements of a repeated field for encoding, or false when they are missing.
bool elementsOf(const NANOArrayInfo* array, void* const** elements) {
    if (!array) return false;
    *elements = static_cast<void* const*>(array->data);
    // An empty array needs no slots and encodes to nothing, successfully; a positive count without
    // slots is an error.
    return array->count == 0 || array->data;
}

}  // namespace

// Releases only the buffer itself, not what element slots point to, so a repeated field's elements
// must be freed first. The record stays allocated and can be reused.
void nano_init_array_info(NANOArrayInfo* info) {
    if (!info) return;
    std::free(info->data);
    info->data = nullptr;
    info->fillIndex = 0;
    info->count = 0;
}

void nano_free_string(NANOArrayInfo* string) { nano_init_array_info(string); }

bool nano_set_bool(void** slot, bool value) { return setCell<uint64_t>(slot, value ? 1 : 0, 8); }
bool nano_set_uint32(void** slot, uint32_t value) { return setCell<uint64_t>(slot, value, 8); }
bool nano_set_uint64(void** slot, uint64_t value) { return setCell<uint64_t>(slot, value, 8); }
bool nano_set_float(void** slot, float value) { return setCell<float>(slot, value, 4); }
bool nano_set_double(void** slot, double value) { return setCell<double>(slot, value, 8); }

// Copies a full 8 bytes, so the cell must be non-null and must not be a 4-byte float cell.
uint64_t nano_cell_bits(const void* cell) {
    uint64_t bits;
    std::memcpy(&bits, cell, sizeof bits);
    return bits;
}

float nano_cell_float(const void* cell) {
    float value;
    std::memcpy(&value, cell, sizeof value);
    return value;
}

double nano_cell_double(const void* cell) {
    double value;
    std::memcpy(&value, cell, sizeof value);
    return value;
}

bool nano_set_string(void** slot, const void* bytes, size_t length) {
    // Null bytes are accepted with length 0, giving a present but empty value. The upper limit
    // keeps the length within the 32-bit count.
    if (!slot || (!bytes && length) || length >= UINT32_MAX) return false;
    NANOArrayInfo* record = stringRecordIn(slot);
    if (!record) return false;
    // The old value is freed before the copy, so the input must not point into it. If the next
    // allocation fails, the record remains without bytes.
    nano_free_string(record);
    auto* buffer = static_cast<uint8_t*>(std::calloc(length + 1, 1));
    if (!buffer) return false;
    if (length) std::memcpy(buffer, bytes, length);
    record->data = buffer;
    record->count = uint32_t(length);
    return true;
}

bool nano_decode_string(pb_istream_t* stream, const pb_field_t*, void** arg) {
    void** slot = arg ? static_cast<void**>(*arg) : nullptr;
    if (!slot) return false;
    if (auto* record = static_cast<NANOArrayInfo*>(*slot)) {
        // An empty value also counts as present here, because its buffer is non-null.
        if (record->data) return skipRest(stream);
        nano::print("<ERROR> String decoder failed: string data is NULL");
        return false;
    }
    NANOArrayInfo* record = stringRecordIn(slot);
    return record && readValueInto(stream, record);
}

bool nano_decode_bytes(pb_istream_t* stream, const pb_field_t* field, void** arg) {
    return nano_decode_string(stream, field, arg);
}

bool nano_decode_repeated_string(pb_istream_t* stream, const pb_field_t* field, void** arg) {
    NANOArrayInfo* array = arrayArgument(arg);
    if (!array) return false;
    if (!array->data) return skipRest(stream) && countElement(array);
    void** slot = nextElementSlot(array);
    if (!slot) return false;
    // The string decoder expects its argument to point to a slot address, so the element's address
    // goes through a local. The slot must start null, or the decoder would treat it as already
    // holding a record.
    void* slotArg = slot;
    return nano_decode_string(stream, field, &slotArg);
}

bool nano_decode_repeated_bytes(pb_istream_t* stream, const pb_field_t* field, void** arg) {
    return nano_decode_repeated_string(stream, field, arg);
}

bool nano_decode_repeated_uint64(pb_istream_t* stream, const pb_field_t*, void** arg) {
    NANOArrayInfo* array = arrayArgument(arg);
    if (!array) return false;
    uint64_t value = 0;
    // The varint is read in both passes, since the counting pass must also consume the element.
    // One call handles one element; nanopb calls again while a packed field has bytes left.
    if (!pb_decode_varint(stream, &value)) return false;
    if (!array->data) return countElement(array);
    void** slot = nextElementSlot(array);
    return slot && nano_set_uint64(slot, value);
}

bool nano_encode_string(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
    return encodeStringRecord(stream, field, arrayArgument(arg));
}

bool nano_encode_bytes(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
    return nano_encode_string(stream, field, arg);
}

bool nano_encode_repeated_string(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
    const NANOArrayInfo* array = arrayArgument(arg);
    void* const* elements = nullptr;
    if (!elementsOf(array, &elements)) return false;
    for (uint32_t i = 0; i < array->count; ++i) {
        if (!encodeStringRecord(stream, field, static_cast<const NANOArrayInfo*>(elements[i]))) return false;
    }
    return true;
}

bool nano_encode_repeated_bytes(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
    return nano_encode_repeated_string(stream, field, arg);
}

bool nano_encode_repeated_uint64(pb_ostream_t* stream, const pb_field_t* field, void* const* arg) {
    const NANOArrayInfo* array = arrayArgument(arg);
    void* const* elements = nullptr;
    if (!elementsOf(array, &elements)) return false;
    for (uint32_t i = 0; i < array->count; ++i) {
        if (!elements[i]) return false;
        uint64_t value;
        std::memcpy(&value, elements[i], sizeof value);
        // The tag is repeated for each element: 300 in field 3 is written as 18 AC 02.
        if (!pb_encode_tag_for_field(stream, field) || !pb_encode_varint(stream, value)) return false;
    }
    return true;
}

int nano_two_pass_encoding(const pb_msgdesc_t* fields, const void* pbStruct, foundation::Data* buffer) {
    if (!buffer) return -1;
    buffer->clear();
    pb_ostream_t sizing = PB_OSTREAM_SIZING;
    // The sizing stream counts bytes without storing them. A size above INT_MAX is refused because
    // the result is returned as an int.
    if (!pb_encode(&sizing, fields, pbStruct) || sizing.bytes_written > size_t(INT_MAX)) return -1;
    const size_t size = sizing.bytes_written;
    try {
        buffer->assign(size, 0);
    } catch (const std::bad_alloc&) {
        return -1;
    }
    pb_ostream_t output = pb_ostream_from_buffer(buffer->data(), size);
    // Both passes must produce the same length, so the structure and the records its callbacks
    // read must not change between them.
    if (!pb_encode(&output, fields, pbStruct) || output.bytes_written != size) {
        buffer->clear();
        return -1;
    }
    return int(size);
}
