/*
 * Finds where a file's reads keep failing, in two passes that fill one result. The first notes the
 * stretches that failed; the second, after a single wait, retries just those and narrows what
 * still fails to a sector. A success in either pass sets `anyRead`, but only the second sets
 * `failingAt`.
 */
#include "platform/sqlite/ReadThrough.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include "platform/foundation/Format.h"
#include "platform/foundation/ReadAgain.h"
#include "platform/sqlite/LayerFile.h"

namespace sqlite {
namespace {

constexpr int kReadStretch = 64 * 1024;
constexpr int kSector = 512;

bool isReadError(int code) {
    // The low byte is the primary code, so extended I/O errors match too; the two excluded share
    // that byte.
    return (code & 0xff) == SQLITE_IOERR && code != SQLITE_IOERR_SHORT_READ && code != SQLITE_IOERR_NOMEM;
}

}  // namespace

std::string ReadThrough::describe(const std::string& path) const {
    if (!anyRead) return foundation::format("every read of %@ fails: %d %s", path, code, sqlite3_errstr(code));
    return foundation::format("a read of %@ at byte %lld keeps failing: %d %s", path,
                              static_cast<long long>(failingAt.value_or(0)), code, sqlite3_errstr(code));
}

ReadThrough readThrough(const std::string& path, int kind) {
    ReadThrough reading;
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return reading;
    const LayerFile file(path, kind);
    const auto size = file.size();
    if (!size || *size == 0) return reading;
    std::vector<unsigned char> buffer(kReadStretch);
    const auto read = [&](int64_t at, int amount) {
        // Clamped to the size: in a file of 100000 bytes the second stretch asks for 34464.
        const int result = file.readAt(buffer.data(), int(std::min<int64_t>(amount, *size - at)), at);
        if (!isReadError(result)) reading.anyRead = true;
        return result;
    };
    std::vector<int64_t> failed;
    for (int64_t at = 0; at < *size; at += kReadStretch) {
        if (int result = read(at, kReadStretch); isReadError(result)) {
            failed.push_back(at);
            // Stays set even if the retry succeeds, so `code` means something only beside
            // `failingAt`.
            reading.code = result;
        }
    }
    if (failed.empty()) return reading;
    // Once the rest is read, after the wait: an outage of a moment has passed by then.
    foundation::waitToReadAgain();
    for (const int64_t stretch : failed) {
        if (!isReadError(read(stretch, kReadStretch))) continue;
        // Where the first bad byte is found and a read succeeded, the pieces tell nothing more.
        for (int64_t at = stretch; at < std::min<int64_t>(stretch + kReadStretch, *size); at += kSector) {
            // While nothing has read, the search goes on past the first bad sector: one success
            // turns a failing device into a bad spot.
            if (reading.failingAt && reading.anyRead) break;
            const int result = read(at, kSector);
            // Stretches and sectors go in ascending order, so the first failure kept is the
            // lowest.
            if (isReadError(result) && !reading.failingAt) {
                reading.failingAt = at;
                reading.code = result;
            }
        }
    }
    return reading;
}

bool firstSectorReads(const std::string& path, int kind) {
    const LayerFile file(path, kind);
    unsigned char sector[kSector];
    // A short read counts as success, so a file under 512 bytes can pass.
    return file.isOpen() && !isReadError(file.readAt(sector, kSector, 0));
}

}  // namespace sqlite
