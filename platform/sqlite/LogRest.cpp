#include "platform/sqlite/LogRest.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>
#include <vector>

#include "platform/foundation/CocoaErrors.h"
#include "platform/sqlite/LayerFile.h"
#include "platform/sqlite/Library.h"
#include "platform/sqlite/LogFormat.h"

namespace sqlite {
namespace {

using namespace log_format;

int64_t frameAt(int64_t frame, int64_t pageSize) {
    return int64_t(kLogHeaderSize) + (frame - 1) * (int64_t(kFrameHeaderSize) + pageSize);
}

// The frames past the copied ones: each page's last version among them, and the file's size in
// pages at the last commit.
struct Rest {
    std::map<uint32_t, int64_t> lastFrameOfPage;
    uint32_t pagesAtCommit = 0;
};

// Step 1's headers; nothing where one does not read, is not of the log's salts, or no frame ends a
// commit at the index's count. A page number of 0 is no page.
std::optional<Rest> readRest(const LayerFile& log, const LogIndex& index) {
    Rest rest;
    for (int64_t frame = index.copied + 1; frame <= index.committed; ++frame) {
        unsigned char header[kFrameHeaderSize];
        if (log.readAt(header, sizeof header, frameAt(frame, index.pageSize)) != SQLITE_OK) return std::nullopt;
        if (!std::equal(index.salts.begin(), index.salts.end(), header + 8)) return std::nullopt;
        const uint32_t page = bigEndian(header);
        if (page == 0) return std::nullopt;
        rest.lastFrameOfPage[page] = frame;
        if (frame == index.committed) rest.pagesAtCommit = bigEndian(header + 4);
    }
    if (rest.pagesAtCommit == 0) return std::nullopt;
    return rest;
}

bool readPage(const LayerFile& log, const LogIndex& index, int64_t frame, std::vector<unsigned char>* into) {
    into->resize(size_t(index.pageSize));
    return log.readAt(into->data(), int(index.pageSize), frameAt(frame, index.pageSize) + int64_t(kFrameHeaderSize)) ==
           SQLITE_OK;
}

foundation::Error layerError(int code, foundation::FileAccess access, const std::string& path) {
    return foundation::fileError(access, (code & 0xff) == SQLITE_FULL ? ENOSPC : EIO, path);
}

}  // namespace

bool restOfLogReads(const std::string& databasePath, const LogIndex& index) {
    prepareLibrary();  // the file layer is the library's
    if (index.copied >= index.committed) return false;
    const LayerFile log(databasePath + "-wal", SQLITE_OPEN_WAL);
    const auto rest = readRest(log, index);
    if (!rest) return false;
    std::vector<unsigned char> page;
    for (const auto& [number, frame] : rest->lastFrameOfPage) {
        if (!readPage(log, index, frame, &page)) return false;
    }
    return true;
}

bool copyRestOfLog(const std::string& databasePath, const LogIndex& index, foundation::Error* error) {
    prepareLibrary();
    const std::string logPath = databasePath + "-wal";
    const LayerFile log(logPath, SQLITE_OPEN_WAL);
    const auto rest = readRest(log, index);
    if (!rest) {
        if (error) *error = foundation::fileError(foundation::FileAccess::Read, EIO, logPath);
        return false;
    }
    const LayerFile file(databasePath, SQLITE_OPEN_MAIN_DB, LayerFile::Access::Create);
    std::vector<unsigned char> page;
    int code = file.isOpen() ? SQLITE_OK : SQLITE_CANTOPEN;
    for (auto at = rest->lastFrameOfPage.begin(); code == SQLITE_OK && at != rest->lastFrameOfPage.end(); ++at) {
        if (!readPage(log, index, at->second, &page)) {
            if (error) *error = foundation::fileError(foundation::FileAccess::Read, EIO, logPath);
            return false;
        }
        // Pages past the last commit's size are no part of it; SQLite's checkpoint leaves them out too.
        if (at->first > rest->pagesAtCommit) continue;
        code = file.writeAt(page.data(), int(index.pageSize), int64_t(at->first - 1) * index.pageSize);
    }
    if (code == SQLITE_OK) code = file.truncate(int64_t(rest->pagesAtCommit) * index.pageSize);
    if (code == SQLITE_OK) code = file.sync();
    if (code != SQLITE_OK && error) *error = layerError(code, foundation::FileAccess::Write, databasePath);
    return code == SQLITE_OK;
}

}  // namespace sqlite
