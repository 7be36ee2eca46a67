#pragma once
// The layout of a write-ahead log and of its index, as SQLite's file format sets them, for the
// files here that read them without SQLite (LogRecovery.cpp, LogCopied.cpp).
//
// The log: a 32-byte header (magic, format version, page size, sequence, two salts, checksum),
// then frames of a 24-byte header (page number, the file's size in pages on a commit and 0
// otherwise, the salts, checksums) and one page each. Big-endian numbers.
//
// The index ("-shm"): its header written twice, one copy after the other, in the machine's byte
// order (version, unused, change counter, initialised, byte order, page size with 65536 as 1, the
// count of committed frames, ..., the log's salts as the log's own bytes); after both copies the
// count of frames a checkpoint copied into the database file.
//
// Threads: any; constants and pure functions.

#include <cstddef>
#include <cstdint>

namespace sqlite::log_format {

inline constexpr size_t kLogHeaderSize = 32;
inline constexpr size_t kFrameHeaderSize = 24;
inline constexpr uint32_t kLogMagic = 0x377f0682;  // the low bit tells the checksums' byte order
inline constexpr uint32_t kFormatVersion = 3007000;
inline constexpr size_t kDefaultPageSize = 4096;

inline constexpr size_t kIndexHeaderSize = 48;
inline constexpr size_t kIndexInitialisedAt = 12;
inline constexpr size_t kIndexPageSizeAt = 14;
inline constexpr size_t kIndexFramesAt = 16;
inline constexpr size_t kIndexSaltsAt = 32;
inline constexpr size_t kIndexCopiedAt = 2 * kIndexHeaderSize;

inline uint32_t bigEndian(const unsigned char* bytes) {
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | uint32_t(bytes[3]);
}

inline bool isPageSize(uint64_t size) { return size >= 512 && size <= 65536 && (size & (size - 1)) == 0; }

}  // namespace sqlite::log_format
