#include "platform/sqlite/LogRecovery.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

namespace sqlite {
namespace {

// The log's layout (SQLite's file format): a 32-byte header, then frames of a 24-byte header
// and one page each. Big-endian numbers.
constexpr size_t kLogHeaderSize = 32;
constexpr size_t kFrameHeaderSize = 24;
constexpr uint32_t kLogMagic = 0x377f0682;  // the low bit tells the checksums' byte order
constexpr uint32_t kFormatVersion = 3007000;
constexpr size_t kDefaultPageSize = 4096;

// The index's header (SQLite's "-shm" file), written twice, one copy after the other, in the
// machine's byte order: version, unused, change counter, initialised, byte order, page size,
// the count of committed frames, ..., the log's salts as the log's own bytes.
constexpr size_t kIndexHeaderSize = 48;
constexpr size_t kIndexInitialisedAt = 12;
constexpr size_t kIndexFramesAt = 16;
constexpr size_t kIndexSaltsAt = 32;

uint32_t bigEndian(const unsigned char* bytes) {
    return uint32_t(bytes[0]) << 24 | uint32_t(bytes[1]) << 16 | uint32_t(bytes[2]) << 8 | uint32_t(bytes[3]);
}

std::vector<unsigned char> contentsOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<unsigned char>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool isPageSize(uint32_t size) { return size >= 512 && size <= 65536 && (size & (size - 1)) == 0; }

// The database file's page size, from its header; the default when it has none.
size_t databasePageSize(const std::string& databasePath) {
    std::ifstream file(databasePath, std::ios::binary);
    unsigned char bytes[2] = {};
    if (!file.seekg(16) || !file.read(reinterpret_cast<char*>(bytes), 2)) return kDefaultPageSize;
    const uint32_t size = bytes[0] == 0 && bytes[1] == 1 ? 65536 : uint32_t(bytes[0]) << 8 | bytes[1];
    return isPageSize(size) ? size : kDefaultPageSize;
}

// The index's count of committed frames of the log whose salts are given; nothing when the
// index is missing, unreadable, not yet made, or of another log.
std::optional<int64_t> indexedFrames(const std::string& indexPath, const std::array<unsigned char, 8>& salts) {
    std::ifstream file(indexPath, std::ios::binary);
    unsigned char header[2 * kIndexHeaderSize];
    if (!file.read(reinterpret_cast<char*>(header), sizeof header)) return std::nullopt;
    // A writer changes one copy, then the other: copies that differ are no settled answer.
    if (std::memcmp(header, header + kIndexHeaderSize, kIndexHeaderSize) != 0) return std::nullopt;
    uint32_t version = 0, frames = 0;
    std::memcpy(&version, header, sizeof version);
    std::memcpy(&frames, header + kIndexFramesAt, sizeof frames);
    if (version != kFormatVersion || header[kIndexInitialisedAt] != 1) return std::nullopt;
    if (std::memcmp(header + kIndexSaltsAt, salts.data(), salts.size()) != 0) return std::nullopt;
    return frames;
}

}  // namespace

LogRecoveryCheck::LogRecoveryCheck(const std::string& databasePath) {
    const std::vector<unsigned char> log = contentsOf(databasePath + "-wal");
    if (log.size() < kLogHeaderSize) return;
    const uint32_t pageSize = bigEndian(&log[8]);
    if ((bigEndian(&log[0]) & ~1u) != kLogMagic || bigEndian(&log[4]) != kFormatVersion || !isPageSize(pageSize)) {
        // Nothing of it will be taken up: every frame its size holds is lost.
        const size_t frameSize = kFrameHeaderSize + databasePageSize(databasePath);
        framesBefore_ = int64_t((log.size() - kLogHeaderSize + frameSize - 1) / frameSize);
        return;
    }
    std::array<unsigned char, 8> salts{};
    std::copy(&log[16], &log[24], salts.begin());
    const size_t frameSize = kFrameHeaderSize + pageSize;
    for (size_t frame = 0;; ++frame) {
        const size_t at = kLogHeaderSize + frame * frameSize;
        if (at + frameSize > log.size()) break;  // a frame cut short never committed
        const unsigned char* header = &log[at];
        const bool ours = std::equal(salts.begin(), salts.end(), header + 8);
        const bool zeroed = std::all_of(header, header + kFrameHeaderSize, [](unsigned char b) { return b == 0; });
        // Frames of an earlier generation, which the log's restart left behind it: never ours.
        if (!ours && !zeroed) break;
        // SQLite never writes a zeroed frame header: a run of zeroes took frames away.
        const bool committing = ours && bigEndian(header + 4) != 0;
        if (committing || zeroed) framesBefore_ = int64_t(frame + 1);
    }
    // The last writer's index also counts frames the log has lost at its end.
    if (auto indexed = indexedFrames(databasePath + "-shm", salts)) framesBefore_ = std::max(framesBefore_, *indexed);
}

int64_t LogRecoveryCheck::droppedFrames(sqlite3* connection) const {
    if (framesBefore_ == 0) return 0;
    int indexed = -1, copied = -1;
    // The index's frames are the log SQLite took up. No log at all (SQLite discards one beside a
    // database of no pages) took up none.
    if (sqlite3_wal_checkpoint_v2(connection, nullptr, SQLITE_CHECKPOINT_PASSIVE, &indexed, &copied) != SQLITE_OK) {
        return 0;
    }
    return std::max<int64_t>(framesBefore_ - std::max(indexed, 0), 0);
}

}  // namespace sqlite
