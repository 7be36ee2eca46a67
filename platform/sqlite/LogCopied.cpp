#include "platform/sqlite/LogCopied.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <vector>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/RegularFile.h"
#include "platform/sqlite/LayerFile.h"
#include "platform/sqlite/Library.h"
#include "platform/sqlite/LogFormat.h"
#include "platform/sqlite/LogRest.h"

namespace sqlite {
namespace {

using namespace log_format;

using Salts = std::array<unsigned char, 8>;

// The log as it reads: its header's page size and salts where the header reads.
class Log {
public:
    explicit Log(const std::string& path) : file_(path, SQLITE_OPEN_WAL) {
        unsigned char header[kLogHeaderSize];
        if (file_.readAt(header, sizeof header, 0) != SQLITE_OK) return;
        if ((bigEndian(header) & ~1u) != kLogMagic || bigEndian(header + 4) != kFormatVersion) return;
        if (!isPageSize(bigEndian(header + 8))) return;
        pageSize_ = bigEndian(header + 8);
        salts_.emplace();
        std::copy(header + 16, header + 24, salts_->begin());
    }

    int64_t pageSize() const { return pageSize_; }
    const std::optional<Salts>& salts() const { return salts_; }
    int64_t frames(int64_t pageSize) const {
        const int64_t size = file_.size().value_or(0);
        const auto header = int64_t(kLogHeaderSize);
        return size > header ? (size - header) / (int64_t(kFrameHeaderSize) + pageSize) : 0;
    }
    int64_t frameAt(int64_t frame, int64_t pageSize) const {
        return int64_t(kLogHeaderSize) + (frame - 1) * (int64_t(kFrameHeaderSize) + pageSize);
    }
    // The header of frame `frame` (1 is the first); false where it does not read.
    bool frameHeader(int64_t frame, int64_t pageSize, unsigned char (&into)[kFrameHeaderSize]) const {
        return file_.readAt(into, kFrameHeaderSize, frameAt(frame, pageSize)) == SQLITE_OK;
    }
    bool page(int64_t frame, int64_t pageSize, std::vector<unsigned char>* into) const {
        into->resize(size_t(pageSize));
        return file_.readAt(into->data(), int(pageSize), frameAt(frame, pageSize) + int64_t(kFrameHeaderSize)) ==
               SQLITE_OK;
    }

private:
    LayerFile file_;
    int64_t pageSize_ = 0;
    std::optional<Salts> salts_;
};

bool ofSalts(const unsigned char (&frame)[kFrameHeaderSize], const Salts& salts) {
    return std::equal(salts.begin(), salts.end(), frame + 8);
}

// Whether the index is this log's: its salts are the log header's, or, where that header does not
// read, those of the first of its committed frames whose header reads.
bool indexOfLog(const LogIndex& index, const Log& log) {
    if (log.salts()) return *log.salts() == index.salts;
    for (int64_t frame = 1; frame <= std::min(index.committed, log.frames(index.pageSize)); ++frame) {
        unsigned char header[kFrameHeaderSize];
        if (log.frameHeader(frame, index.pageSize, header)) return ofSalts(header, index.salts);
    }
    return false;
}

// The frames up to the last commit that lies wholly before `failingAt`.
int64_t keptByACutAt(const Log& log, int64_t failingAt) {
    if (!log.salts()) return 0;
    const int64_t pageSize = log.pageSize();
    int64_t kept = 0;
    for (int64_t frame = 1; frame <= log.frames(pageSize); ++frame) {
        if (log.frameAt(frame + 1, pageSize) > failingAt) break;
        unsigned char header[kFrameHeaderSize];
        if (!log.frameHeader(frame, pageSize, header) || !ofSalts(header, *log.salts())) break;
        if (bigEndian(header + 4) != 0) kept = frame;
    }
    return kept;
}

// Source 2: a readable frame past the first `kept` holds a page as the file holds it, where the last
// of the kept frames to hold that page holds another version.
bool fileHoldsLaterCommit(const std::string& databasePath, const Log& log, int64_t kept) {
    if (!log.salts() || kept == 0) return false;
    const int64_t pageSize = log.pageSize();
    std::map<uint32_t, int64_t> lastKept;  // page number: the last kept frame that holds it
    for (int64_t frame = 1; frame <= kept; ++frame) {
        unsigned char header[kFrameHeaderSize];
        if (log.frameHeader(frame, pageSize, header)) lastKept[bigEndian(header)] = frame;
    }
    const LayerFile database(databasePath, SQLITE_OPEN_MAIN_DB);
    std::vector<unsigned char> held(static_cast<size_t>(pageSize)), later, older;
    for (int64_t frame = kept + 1; frame <= log.frames(pageSize); ++frame) {
        unsigned char header[kFrameHeaderSize];
        if (!log.frameHeader(frame, pageSize, header)) continue;  // under the bad bytes
        if (!ofSalts(header, *log.salts())) break;                // an earlier log's frames follow
        const uint32_t page = bigEndian(header);
        const auto keptFrame = lastKept.find(page);
        if (keptFrame == lastKept.end() || page == 0) continue;
        if (database.readAt(held.data(), int(pageSize), int64_t(page - 1) * pageSize) != SQLITE_OK) continue;
        if (!log.page(frame, pageSize, &later) || !log.page(keptFrame->second, pageSize, &older)) continue;
        if (held == later && held != older) return true;
    }
    return false;
}

// Source 2, further: the file holds, for every page the log's committed frames hold, the version of
// its last such frame, as a whole checkpoint leaves it. False wherever that cannot be told: a frame
// header that does not read (its page unknown), or a last version of a page that does not read.
bool fileHoldsEveryCommit(const std::string& databasePath, const Log& log) {
    if (!log.salts()) return false;
    const int64_t pageSize = log.pageSize();
    std::map<uint32_t, int64_t> lastCommitted;  // page number: the last committed frame that holds it
    std::map<uint32_t, int64_t> lastFrame;      // the same among every frame read so far
    for (int64_t frame = 1; frame <= log.frames(pageSize); ++frame) {
        unsigned char header[kFrameHeaderSize];
        if (!log.frameHeader(frame, pageSize, header)) return false;
        if (!ofSalts(header, *log.salts())) break;  // an earlier log's frames follow
        lastFrame[bigEndian(header)] = frame;
        if (bigEndian(header + 4) != 0) lastCommitted = lastFrame;
    }
    if (lastCommitted.empty()) return false;
    const LayerFile database(databasePath, SQLITE_OPEN_MAIN_DB);
    std::vector<unsigned char> held(static_cast<size_t>(pageSize)), logged;
    for (const auto& [page, frame] : lastCommitted) {
        if (page == 0 || !log.page(frame, pageSize, &logged)) return false;
        if (database.readAt(held.data(), int(pageSize), int64_t(page - 1) * pageSize) != SQLITE_OK) return false;
        if (held != logged) return false;
    }
    return true;
}

// The index's header from its first bytes; nothing where it is not made, or its two copies differ.
std::optional<LogIndex> parseIndex(const unsigned char (&bytes)[kIndexCopiedAt + 4]) {
    if (std::memcmp(bytes, bytes + kIndexHeaderSize, kIndexHeaderSize) != 0) return std::nullopt;
    uint32_t version = 0, committed = 0, copied = 0;
    uint16_t pageSize = 0;
    std::memcpy(&version, bytes, sizeof version);
    std::memcpy(&pageSize, bytes + kIndexPageSizeAt, sizeof pageSize);
    std::memcpy(&committed, bytes + kIndexFramesAt, sizeof committed);
    std::memcpy(&copied, bytes + kIndexCopiedAt, sizeof copied);
    if (version != kFormatVersion || bytes[kIndexInitialisedAt] != 1) return std::nullopt;
    LogIndex index;
    index.committed = committed;
    index.copied = copied;
    index.pageSize = int64_t(pageSize & 0xfe00) + (int64_t(pageSize & 1) << 16);
    std::memcpy(index.salts.data(), bytes + kIndexSaltsAt, index.salts.size());
    std::memcpy(index.bytes.data(), bytes, index.bytes.size());
    if (!isPageSize(uint64_t(index.pageSize))) return std::nullopt;
    return index;
}

std::optional<LogIndex> readIndexAt(const std::string& path) {
    const auto file = foundation::RegularFile::open(path);
    unsigned char bytes[kIndexCopiedAt + 4];
    if (!file.isOpen() || !file.readAt(0, bytes, sizeof bytes)) return std::nullopt;
    return parseIndex(bytes);
}

std::string keptIndexPath(const std::string& databasePath) { return databasePath + "-wal.index"; }

}  // namespace

std::optional<LogIndex> readLogIndex(const std::string& databasePath) {
    if (auto kept = readIndexAt(keptIndexPath(databasePath))) return kept;
    return readIndexAt(databasePath + "-shm");
}

bool keepLogIndex(const std::string& databasePath, const LogIndex& index) {
    const std::string_view bytes(reinterpret_cast<const char*>(index.bytes.data()), index.bytes.size());
    return foundation::FileManager::writeAtomically(keptIndexPath(databasePath), bytes);
}

void forgetKeptLogIndex(const std::string& databasePath) {
    const std::string kept = keptIndexPath(databasePath);
    if (foundation::FileManager::fileExistsAtPath(kept)) (void)foundation::FileManager::removeItemAtPath(kept, nullptr);
}

LogCopied logCopiedIntoFile(const std::string& databasePath, int64_t failingAt, const std::optional<LogIndex>& index) {
    prepareLibrary();  // the file layer is the library's
    const Log log(databasePath + "-wal");
    LogCopied facts;
    facts.keptByACut = keptByACutAt(log, failingAt);
    if (index && indexOfLog(*index, log)) {
        facts.committed = index->committed;
        facts.copied = index->copied;
        facts.restReads = restOfLogReads(databasePath, *index);
        return facts;
    }
    facts.fileHoldsEveryCommit = fileHoldsEveryCommit(databasePath, log);
    if (!facts.fileHoldsEveryCommit) {
        facts.fileHoldsLaterCommit = fileHoldsLaterCommit(databasePath, log, facts.keptByACut);
    }
    return facts;
}

}  // namespace sqlite
