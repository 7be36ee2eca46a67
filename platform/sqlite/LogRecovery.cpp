#include "platform/sqlite/LogRecovery.h"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/foundation/Log.h"
#include "platform/foundation/RegularFile.h"
#include "platform/sqlite/LayerFile.h"
#include "platform/sqlite/Library.h"
#include "platform/sqlite/LogFormat.h"

namespace sqlite {
namespace {

using namespace log_format;

// A side file as the last writer left it; closed (and said so) when anything but a regular
// file stands under its name: SQLite itself then refuses it or takes it for an empty log.
foundation::RegularFile sideFile(const std::string& path) {
    auto file = foundation::RegularFile::open(path);
    if (!file.isOpen() && file.refusal() != foundation::RegularFile::Refusal::Missing) {
        foundation::NSLog("The database's side file %@ is not read (%@): frames it may hold are not counted", path,
                          file.error());
    }
    return file;
}

// The page size bytes 16 and 17 of a database file's header give; the default where they give none.
size_t pageSizeOfHeader(const unsigned char bytes[2]) {
    const uint32_t size = bytes[0] == 0 && bytes[1] == 1 ? 65536 : uint32_t(bytes[0]) << 8 | bytes[1];
    return isPageSize(size) ? size : kDefaultPageSize;
}

// The database file's page size, from its header; the default when it has none.
size_t databasePageSize(const std::string& databasePath) {
    const auto file = foundation::RegularFile::open(databasePath);
    unsigned char bytes[2] = {};
    return file.readAt(16, bytes, sizeof bytes) ? pageSizeOfHeader(bytes) : kDefaultPageSize;
}

// The index's count of committed frames of the log whose salts are given; nothing when the
// index is missing, unreadable, not yet made, or of another log.
std::optional<int64_t> indexedFrames(const std::string& indexPath, const std::array<unsigned char, 8>& salts) {
    const auto file = sideFile(indexPath);
    unsigned char header[2 * kIndexHeaderSize];
    if (!file.readAt(0, header, sizeof header)) return std::nullopt;
    // A writer changes one copy, then the other: copies that differ are no settled answer.
    if (std::memcmp(header, header + kIndexHeaderSize, kIndexHeaderSize) != 0) return std::nullopt;
    uint32_t version = 0, frames = 0;
    std::memcpy(&version, header, sizeof version);
    std::memcpy(&frames, header + kIndexFramesAt, sizeof frames);
    if (version != kFormatVersion || header[kIndexInitialisedAt] != 1) return std::nullopt;
    if (std::memcmp(header + kIndexSaltsAt, salts.data(), salts.size()) != 0) return std::nullopt;
    return frames;
}

// Where the next bytes that are not a hole begin, at or after `at`: the size when only a hole
// follows, `at` itself when the file system cannot tell.
uint64_t nextData(const foundation::RegularFile& file, uint64_t at) {
    const off_t data = ::lseek(file.descriptor(), off_t(at), SEEK_DATA);
    if (data >= 0) return std::max(uint64_t(data), at);
    return errno == ENXIO ? file.size() : at;
}

}  // namespace

int64_t framesInLog(const std::string& databasePath) {
    prepareLibrary();  // the file layer is the library's
    const LayerFile log(databasePath + "-wal", SQLITE_OPEN_WAL);
    const auto size = log.size();
    if (!size || uint64_t(*size) <= kLogHeaderSize) return 0;
    unsigned char header[kLogHeaderSize];
    const bool readable = log.readAt(header, sizeof header, 0) == SQLITE_OK &&
                          (bigEndian(&header[0]) & ~1u) == kLogMagic && isPageSize(bigEndian(&header[8]));
    uint64_t pageSize = readable ? bigEndian(&header[8]) : kDefaultPageSize;
    if (!readable) {
        const LayerFile database(databasePath, SQLITE_OPEN_MAIN_DB);
        unsigned char bytes[2] = {};
        if (database.readAt(bytes, sizeof bytes, 16) == SQLITE_OK) pageSize = pageSizeOfHeader(bytes);
    }
    const uint64_t frameSize = kFrameHeaderSize + pageSize;
    return int64_t((uint64_t(*size) - kLogHeaderSize + frameSize - 1) / frameSize);
}

int64_t framesUpToLastCommit(const std::string& logPath) {
    const auto log = foundation::RegularFile::open(logPath);
    unsigned char logHeader[kLogHeaderSize];
    if (log.size() < kLogHeaderSize || !log.readAt(0, logHeader, sizeof logHeader)) return 0;
    const uint32_t pageSize = bigEndian(&logHeader[8]);
    if ((bigEndian(&logHeader[0]) & ~1u) != kLogMagic || bigEndian(&logHeader[4]) != kFormatVersion ||
        !isPageSize(pageSize)) {
        return 0;
    }
    const uint64_t frameSize = kFrameHeaderSize + pageSize;
    const uint64_t frames = (log.size() - kLogHeaderSize) / frameSize;
    int64_t committed = 0;
    for (uint64_t frame = 0; frame < frames; ++frame) {
        unsigned char header[kFrameHeaderSize];
        if (!log.readAt(kLogHeaderSize + frame * frameSize, header, sizeof header) ||
            !std::equal(&logHeader[16], &logHeader[24], header + 8)) {
            break;
        }
        if (bigEndian(header + 4) != 0) committed = int64_t(frame + 1);
    }
    return committed;
}

LogRecoveryCheck::LogRecoveryCheck(const std::string& databasePath) {
    // Only the headers are read, never the pages: a log may be of any size.
    const auto log = sideFile(databasePath + "-wal");
    static_assert(sizeof logHeader_ == kLogHeaderSize);
    unsigned char* logHeader = logHeader_.data();
    if (log.size() < kLogHeaderSize || !log.readAt(0, logHeader, kLogHeaderSize)) return;
    const uint64_t frameBytes = log.size() - kLogHeaderSize;
    const uint32_t pageSize = bigEndian(&logHeader[8]);
    if ((bigEndian(&logHeader[0]) & ~1u) != kLogMagic || bigEndian(&logHeader[4]) != kFormatVersion ||
        !isPageSize(pageSize)) {
        // Nothing of it will be taken up: every frame its size holds is lost.
        const uint64_t frameSize = kFrameHeaderSize + databasePageSize(databasePath);
        framesBefore_ = int64_t((frameBytes + frameSize - 1) / frameSize);
        return;
    }
    std::array<unsigned char, 8> salts{};
    std::copy(&logHeader[16], &logHeader[24], salts.begin());
    const uint64_t frameSize = kFrameHeaderSize + pageSize;
    const uint64_t frames = frameBytes / frameSize;  // a frame cut short never committed
    for (uint64_t frame = 0; frame < frames; ++frame) {
        const uint64_t at = kLogHeaderSize + frame * frameSize;
        unsigned char header[kFrameHeaderSize];
        if (!log.readAt(at, header, sizeof header)) break;
        const bool ours = std::equal(salts.begin(), salts.end(), header + 8);
        const bool zeroed = std::all_of(header, header + kFrameHeaderSize, [](unsigned char b) { return b == 0; });
        // Frames of an earlier generation, which the log's restart left behind it: never ours.
        if (!ours && !zeroed) break;
        // SQLite never writes a zeroed frame header: a run of zeroes took frames away.
        const bool committing = ours && bigEndian(header + 4) != 0;
        if (committing || zeroed) framesBefore_ = int64_t(frame + 1);
        if (zeroed) {
            // The frames wholly inside a hole of a sparse file are zeroes too: counted unread.
            const uint64_t dataFrame = (nextData(log, at) - kLogHeaderSize) / frameSize;
            if (dataFrame > frame + 1) {
                frame = std::min(dataFrame, frames) - 1;
                framesBefore_ = int64_t(frame + 1);
            }
        }
    }
    // The last writer's index also counts frames the log has lost at its end.
    if (auto indexed = indexedFrames(databasePath + "-shm", salts)) framesBefore_ = std::max(framesBefore_, *indexed);
}

bool LogRecoveryCheck::logStillHeld(sqlite3* connection) const {
    // SQLite itself discards a log beside a file of no pages, with every frame in it.
    sqlite3_file* database = nullptr;
    sqlite3_int64 size = 0;
    if (sqlite3_file_control(connection, "main", SQLITE_FCNTL_FILE_POINTER, &database) != SQLITE_OK || !database ||
        !database->pMethods || database->pMethods->xFileSize(database, &size) != SQLITE_OK) {
        return true;  // no answer: counted as before
    }
    if (size == 0) return true;
    sqlite3_file* log = nullptr;
    if (sqlite3_file_control(connection, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || !log ||
        !log->pMethods) {
        return false;  // no log open beside a file of pages: another connection removed it
    }
    std::array<unsigned char, kLogHeaderSize> header{};
    return log->pMethods->xRead(log, header.data(), int(header.size()), 0) == SQLITE_OK && header == logHeader_;
}

int64_t LogRecoveryCheck::droppedFrames(sqlite3* connection) const {
    if (framesBefore_ == 0) return 0;
    // Another connection copied the log into the file before this one's first read.
    if (!logStillHeld(connection)) return 0;
    int indexed = -1, copied = -1;
    // The index's frames are the log SQLite took up. No log at all (SQLite discards one beside a
    // database of no pages) took up none.
    if (sqlite3_wal_checkpoint_v2(connection, nullptr, SQLITE_CHECKPOINT_PASSIVE, &indexed, &copied) != SQLITE_OK) {
        return 0;
    }
    return std::max<int64_t>(framesBefore_ - std::max(indexed, 0), 0);
}

}  // namespace sqlite
