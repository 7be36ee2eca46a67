#pragma once
// DAVIntakeLogFormat: the bytes of an intake log file (DAVIntakeLog.h says what they hold), as its
// writer (DAVIntakeLog.cpp) makes them and its reader (DAVIntakeLogReader.h) takes them: the
// headers' sizes and magic, the numbers' byte order and the checksum. Pure; any thread.

#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "measurement/engine/DAVIntakeRecord.h"

namespace DAVIntakeLogFormat {

// The magic of the files written now, whose records are numbered, and of those an earlier version
// wrote with the same header, whose records are not.
inline constexpr char kLogMagic[8] = {'D', 'A', 'V', 'I', 'N', 'T', 'K', '3'};
inline constexpr char kUnnumberedLogMagic[8] = {'D', 'A', 'V', 'I', 'N', 'T', 'K', '2'};
inline constexpr char kOlderLogMagic[8] = {'D', 'A', 'V', 'I', 'N', 'T', 'K', '1'};
inline constexpr size_t kIdentityBytes = 16;
inline constexpr size_t kHeaderBytes = sizeof kLogMagic + 8 + 8 + 8 + kIdentityBytes + 4;
// The older header up to its root folder's length.
inline constexpr size_t kOlderHeaderFixedBytes = sizeof kOlderLogMagic + 8 + 8 + 4;
// No root folder is longer; a length past it is damage.
inline constexpr uint32_t kMostRootBytes = 64 * 1024;

template <class T>
inline void putLittleEndian(std::string& out, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) std::reverse(bytes, bytes + sizeof(T));
    out.append(bytes, sizeof(T));
}

template <class T>
inline T getLittleEndian(std::string_view bytes, size_t at) {
    char copy[sizeof(T)];
    std::memcpy(copy, bytes.data() + at, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) std::reverse(copy, copy + sizeof(T));
    T value;
    std::memcpy(&value, copy, sizeof(T));
    return value;
}

inline uint32_t logChecksum(std::string_view bytes, uint32_t start = 0) {
    uLong sum = start ? start : crc32(0L, Z_NULL, 0);
    // zlib takes lengths as uInt: feed large inputs in pieces.
    while (!bytes.empty()) {
        const size_t piece = std::min<size_t>(bytes.size(), 1u << 30);
        sum = crc32(sum, reinterpret_cast<const Bytef*>(bytes.data()), uInt(piece));
        bytes.remove_prefix(piece);
    }
    return uint32_t(sum);
}

inline std::string headerBytes(uint64_t generation, uint64_t floor, uint64_t count, std::string_view identity) {
    std::string out(kLogMagic, sizeof kLogMagic);
    putLittleEndian(out, generation);
    putLittleEndian(out, floor);
    putLittleEndian(out, count);
    out.append(identity);
    putLittleEndian(out, logChecksum(out));
    return out;
}

// A record's frame: its payload's length (4) and checksum (4), then, in a file of numbered records,
// its number (4), then its kind (1). The checksum covers the bytes from the number (or the kind) on.
inline constexpr uint64_t recordFrameBytes(bool numbered) { return numbered ? 13 : 9; }
inline constexpr uint64_t kChecksumEnd = 8;

// A numbered record's bytes, as the writer appends them.
inline std::string recordBytes(uint32_t number, DAVIntakeRecordKind kind, std::string_view payload) {
    std::string record;
    record.reserve(recordFrameBytes(true) + payload.size());
    putLittleEndian(record, uint32_t(payload.size()));
    putLittleEndian(record, uint32_t(0));
    putLittleEndian(record, number);
    record.push_back(char(kind));
    record.append(payload);
    std::string checksum;
    putLittleEndian(checksum, logChecksum(std::string_view(record).substr(kChecksumEnd)));
    record.replace(4, checksum.size(), checksum);
    return record;
}

inline bool isKnownRecordKind(uint8_t kind) {
    return kind == uint8_t(DAVIntakeRecordKind::Event) || kind == uint8_t(DAVIntakeRecordKind::UserProperty) ||
           kind == uint8_t(DAVIntakeRecordKind::Reset);
}

}  // namespace DAVIntakeLogFormat
