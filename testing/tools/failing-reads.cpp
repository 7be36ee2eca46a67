// libved-failing-reads.so: reads that fail with EIO, for a test that runs a program as a child
// process with this library in LD_PRELOAD. It stands before the C library's read calls and fails
// some reads of one file, reading nothing, as a disk does whose read failed once or whose sector
// went bad, so one seam covers SQLite's files and every plain file a program reads alike.
//
// Controls, from the environment the program starts with:
//   VED_FAILING_READS_FILE  an absolute path with no symbolic link in it: the file whose reads
//                           fail. A read is the file's when its descriptor's path (resolved
//                           through /proc/self/fd at each read) is this one, or when it reads the
//                           file a bad range is armed on, wherever that now lies; reads of other
//                           files, pipes and sockets are neither counted nor failed
//   VED_FAILING_READS_NTH   N >= 1: the process's N-th read of the file (1 is its first; each
//                           process counts its own) fails, once; unset or 0: none fails for its
//                           number
//   VED_FAILING_READS_OUTAGE_MS
//                           N >= 1: a moment's outage of the device, as a disk that drops off
//                           the bus and comes back: every read of the file fails for N
//                           milliseconds from the process's first read of it (each process
//                           times its own); unset or 0: none
//   VED_FAILING_READS_BAD_RANGE
//                           "FROM-TO", byte offsets with 0 <= FROM < TO: a bad sector. Every
//                           read of the file that overlaps [FROM, TO) fails, in this start of the
//                           program and in every later one with the same state file, until a
//                           write over the whole range repairs it. It is armed at the first read
//                           of the file while no state file is there and the file holds the
//                           whole range (its size at least TO), so a file the program has yet to
//                           write goes bad once it holds those bytes; from then on the fault
//                           belongs to that file (its device, inode and birth time) and the range
//                           is the state file's, not the environment's. A rename carries the
//                           fault along, a new file made at the path is sound, and the program's
//                           removal of the file's last name (unlink, unlinkat, remove, a rename
//                           over it) ends the fault for good. One write of the file that covers
//                           the whole range (write, pwrite, pwrite64, writev, pwritev, pwritev64,
//                           as far as it wrote) repairs it for good; writes of part of it do not,
//                           nor does a cut
//   VED_FAILING_READS_STATE a file, needed for a bad range: the range's state from one start of
//                           the program to the next, one line "armed|repaired|ended
//                           <major>:<minor> <inode> <birth seconds>.<nanoseconds> <from> <to>",
//                           written at arming, repair and end, whole (beside it, then renamed
//                           over it), so a kill keeps the old line or the new one. A process reads
//                           it at its first call, and again where it would arm: processes that run
//                           at the same time do not see each other's repair or end. The birth time
//                           tells apart a new file that took the inode number of one removed from
//                           outside the program, where the file system keeps birth times
//   VED_FAILING_READS_TRACE a file: one line is appended for each read of the file, at once (so a
//                           kill keeps it): "<n> <call> <path> <offset> <bytes> ok|EIO", n the
//                           process's count, the offset where the read begins (the file's position
//                           for read and readv), the bytes it asked for; and "armed <path> <from>
//                           <to>", "repaired <call> <path>" and "ended <call> <name>" where the bad
//                           range was armed, repaired or ended
//
// The reads are read, pread, pread64, readv, preadv and preadv64: a failed one answers -1 with
// errno EIO and leaves the file's position where it was. Neither memory mappings nor the reads
// the C library makes inside itself (fread on a FILE, say) pass through here; the programs under
// test read through these calls.
//
// The library is built without sanitizers, as it also loads into programs without them. In a
// sanitized program, whose runtime is linked into the program and intercepts read and its kin,
// the runtime's interceptors run first and call on to the next definition, this one; beside
// libved-full-disk.so in LD_PRELOAD, each calls on to the other. Any thread: the count and the
// bad range's phase are atomics, and nothing is allocated.

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "preload.h"

namespace {

struct Controls {
    char file[kPathSize] = "";
    long long nth = 0;
    long long outageNanoseconds = 0;  // 0: no outage
    long long badFrom = 0;
    long long badTo = 0;  // 0: no bad range
    char state[kPathSize] = "";
    int trace = -1;
};

// A file as the kernel knows it: one made where a removed one was may get its inode number, not
// its birth time.
struct Identity {
    unsigned major = 0;
    unsigned minor = 0;
    unsigned long long inode = 0;
    long long bornSeconds = 0;
    unsigned bornNanoseconds = 0;
    bool operator==(const Identity&) const = default;
};

// The bad range's phase in this process. The file and the range below are written before the
// phase turns to kArmed, kRepaired or kEnded, and read after it is seen so.
enum Phase : int { kNoBadRange, kWaiting, kArming, kArmed, kRepaired, kEnded };
std::atomic<int> phase{kNoBadRange};
Identity badFile;
long long badFrom = 0;
long long badTo = 0;

std::atomic<long long> reads{0};
// When the process first read the file (CLOCK_MONOTONIC, nanoseconds); 0 before.
std::atomic<long long> firstReadAt{0};

long long monotonicNanoseconds() {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1000000000LL + now.tv_nsec;
}

// Whether a read of the file now falls inside the outage, which the process's first read begins.
bool inOutage(const Controls& c) {
    if (c.outageNanoseconds <= 0) return false;
    const long long now = monotonicNanoseconds();
    long long began = 0;
    if (firstReadAt.compare_exchange_strong(began, now)) began = now;
    return now - began < c.outageNanoseconds;
}

// Restores errno where the checks around a call changed it.
class KeptErrno {
public:
    KeptErrno() : saved_(errno) {}
    ~KeptErrno() { errno = saved_; }

private:
    int saved_;
};

// Reads the state file into the phase; false where there is none or it holds no line of ours.
bool loadState(const char* state) {
    const int fd = int(syscall(SYS_openat, AT_FDCWD, state, O_RDONLY | O_CLOEXEC));
    if (fd < 0) return false;
    char text[512];
    const long length = syscall(SYS_read, fd, text, sizeof text - 1);
    syscall(SYS_close, fd);
    if (length <= 0) return false;
    text[length] = '\0';
    char word[16];
    Identity file;
    long long from = 0, to = 0;
    if (sscanf(text, "%15s %u:%u %llu %lld.%u %lld %lld", word, &file.major, &file.minor, &file.inode,
               &file.bornSeconds, &file.bornNanoseconds, &from, &to) != 8) {
        return false;
    }
    const int loaded = strcmp(word, "armed") == 0      ? kArmed
                       : strcmp(word, "repaired") == 0 ? kRepaired
                       : strcmp(word, "ended") == 0    ? kEnded
                                                       : kWaiting;
    if (loaded == kWaiting) return false;
    badFile = file;
    badFrom = from;
    badTo = to;
    phase.store(loaded, std::memory_order_release);
    return true;
}

// Read once, at the first call: the environment stays as the program started with it.
const Controls& controls() {
    static const Controls* const made = [] {
        static Controls controls;
        readTextControl("VED_FAILING_READS_FILE", controls.file);
        if (const char* nth = getenv("VED_FAILING_READS_NTH")) controls.nth = atoll(nth);
        if (const char* outage = getenv("VED_FAILING_READS_OUTAGE_MS"); outage && atoll(outage) > 0) {
            controls.outageNanoseconds = atoll(outage) * 1000000LL;
        }
        const char* range = getenv("VED_FAILING_READS_BAD_RANGE");
        const char* state = getenv("VED_FAILING_READS_STATE");
        long long from = 0, to = 0;
        char after;
        if (controls.file[0] && range && state && *state && sscanf(range, "%lld-%lld%c", &from, &to, &after) == 2 &&
            0 <= from && from < to) {
            controls.badFrom = from;
            controls.badTo = to;
            snprintf(controls.state, sizeof controls.state, "%s", state);
            if (!loadState(controls.state)) phase = kWaiting;
        }
        controls.trace = openTrace("VED_FAILING_READS_TRACE");
        return &controls;
    }();
    return *made;
}

// Writes the state file whole: beside it first, then renamed over it.
void saveState(const char* word) {
    replaceWithLine(controls().state, "%s %u:%u %llu %lld.%09u %lld %lld\n", word, badFile.major, badFile.minor,
                    badFile.inode, badFile.bornSeconds, badFile.bornNanoseconds, badFrom, badTo);
}

bool statusOf(int folder, const char* path, int flags, struct statx& status) {
    return syscall(SYS_statx, folder, path, flags, STATX_BASIC_STATS | STATX_BTIME, &status) == 0;
}

Identity identityOf(const struct statx& status) {
    const bool born = status.stx_mask & STATX_BTIME;
    return {status.stx_dev_major, status.stx_dev_minor, status.stx_ino, born ? status.stx_btime.tv_sec : 0,
            born ? status.stx_btime.tv_nsec : 0};
}

bool isBadFile(const struct statx& status) {
    return phase.load(std::memory_order_acquire) == kArmed && identityOf(status) == badFile;
}

// Arms the bad range on the file the path names now, unless the state file came meanwhile (a
// process that ran at the same time armed it), which is then taken.
void arm(const Identity& file, const char* path) {
    int waiting = kWaiting;
    if (!phase.compare_exchange_strong(waiting, kArming)) return;
    const Controls& c = controls();
    if (loadState(c.state)) return;
    badFile = file;
    badFrom = c.badFrom;
    badTo = c.badTo;
    saveState("armed");
    phase.store(kArmed, std::memory_order_release);
    appendLine(c.trace, "armed %s %lld %lld\n", path, badFrom, badTo);
}

// The armed bad range is repaired (kRepaired) or ended (kEnded) for good, `name` telling where.
void settle(int settled, const char* word, const char* call, const char* name) {
    int armed = kArmed;
    if (!phase.compare_exchange_strong(armed, settled)) return;
    saveState(word);
    appendLine(controls().trace, "%s %s %s\n", word, call, name);
}

// Counts a read of the file and answers whether it fails; traces it. `offset` -1: at the file's
// position.
bool readFails(int fd, const char* call, long long offset, size_t bytes) {
    const Controls& c = controls();
    if (c.file[0] == '\0') return false;
    const KeptErrno kept;
    struct statx status;
    char path[kPathSize];
    if (!statusOf(fd, "", AT_EMPTY_PATH, status) || !S_ISREG(status.stx_mode) || !pathOfDescriptor(fd, path))
        return false;
    const Identity file = identityOf(status);
    const bool named = strcmp(path, c.file) == 0;
    if (named && phase.load() == kWaiting && (long long)status.stx_size >= c.badTo) arm(file, path);
    const bool bad = isBadFile(status);
    if (!named && !bad) return false;
    if (offset < 0) offset = syscall(SYS_lseek, fd, 0, SEEK_CUR);
    const long long n = ++reads;
    const long long end = std::min(offset + (long long)bytes, (long long)status.stx_size);
    const bool fails = n == c.nth || (bad && offset < badTo && end > badFrom) || inOutage(c);
    appendLine(c.trace, "%lld %s %s %lld %zu %s\n", n, call, path, offset, bytes, fails ? "EIO" : "ok");
    return fails;
}

// After a write of `written` bytes (at `offset`; -1: at the file's position, which it moved on):
// one that covered the bad range repairs it.
void repairs(int fd, const char* call, long long offset, ssize_t written) {
    if (written <= 0 || phase.load(std::memory_order_acquire) != kArmed) return;
    const KeptErrno kept;
    struct statx status;
    char path[kPathSize];
    if (!statusOf(fd, "", AT_EMPTY_PATH, status) || !isBadFile(status) || !pathOfDescriptor(fd, path)) return;
    const long long start = offset >= 0 ? offset : syscall(SYS_lseek, fd, 0, SEEK_CUR) - written;
    if (start <= badFrom && start + written >= badTo) settle(kRepaired, "repaired", call, path);
}

// Whether `path` (taken from the folder open on `folder`) is the last name of the file the bad
// range is armed on, whose removal ends the fault.
bool isLastBadName(int folder, const char* path) {
    controls();
    if (phase.load(std::memory_order_acquire) != kArmed) return false;
    const KeptErrno kept;
    struct statx status;
    return statusOf(folder, path, AT_SYMLINK_NOFOLLOW, status) && status.stx_nlink == 1 && isBadFile(status);
}

// Whether a rename from `from` to `to` removes the bad file's last name (a rename of a name onto
// itself removes nothing).
bool renameEnds(int fromFolder, const char* from, int toFolder, const char* to) {
    if (!isLastBadName(toFolder, to)) return false;
    const KeptErrno kept;
    struct statx status;
    return !statusOf(fromFolder, from, AT_SYMLINK_NOFOLLOW, status) || !isBadFile(status);
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t count) {
    static const auto real = next<decltype(&read)>("read");
    if (readFails(fd, "read", -1, count)) return errno = EIO, -1;
    return real(fd, buffer, count);
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    static const auto real = next<decltype(&pread)>("pread");
    if (readFails(fd, "pread", offset, count)) return errno = EIO, -1;
    return real(fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
    static const auto real = next<decltype(&pread64)>("pread64");
    if (readFails(fd, "pread64", offset, count)) return errno = EIO, -1;
    return real(fd, buffer, count, offset);
}

ssize_t readv(int fd, const struct iovec* vector, int count) {
    static const auto real = next<decltype(&readv)>("readv");
    if (readFails(fd, "readv", -1, totalOf(vector, count))) return errno = EIO, -1;
    return real(fd, vector, count);
}

ssize_t preadv(int fd, const struct iovec* vector, int count, off_t offset) {
    static const auto real = next<decltype(&preadv)>("preadv");
    if (readFails(fd, "preadv", offset, totalOf(vector, count))) return errno = EIO, -1;
    return real(fd, vector, count, offset);
}

ssize_t preadv64(int fd, const struct iovec* vector, int count, off64_t offset) {
    static const auto real = next<decltype(&preadv64)>("preadv64");
    if (readFails(fd, "preadv64", offset, totalOf(vector, count))) return errno = EIO, -1;
    return real(fd, vector, count, offset);
}

// Writes, which repair the bad range where they cover it.

ssize_t write(int fd, const void* buffer, size_t count) {
    static const auto real = next<decltype(&write)>("write");
    const ssize_t written = real(fd, buffer, count);
    repairs(fd, "write", -1, written);
    return written;
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    static const auto real = next<decltype(&pwrite)>("pwrite");
    const ssize_t written = real(fd, buffer, count, offset);
    repairs(fd, "pwrite", offset, written);
    return written;
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
    static const auto real = next<decltype(&pwrite64)>("pwrite64");
    const ssize_t written = real(fd, buffer, count, offset);
    repairs(fd, "pwrite64", offset, written);
    return written;
}

ssize_t writev(int fd, const struct iovec* vector, int count) {
    static const auto real = next<decltype(&writev)>("writev");
    const ssize_t written = real(fd, vector, count);
    repairs(fd, "writev", -1, written);
    return written;
}

ssize_t pwritev(int fd, const struct iovec* vector, int count, off_t offset) {
    static const auto real = next<decltype(&pwritev)>("pwritev");
    const ssize_t written = real(fd, vector, count, offset);
    repairs(fd, "pwritev", offset, written);
    return written;
}

ssize_t pwritev64(int fd, const struct iovec* vector, int count, off64_t offset) {
    static const auto real = next<decltype(&pwritev64)>("pwritev64");
    const ssize_t written = real(fd, vector, count, offset);
    repairs(fd, "pwritev64", offset, written);
    return written;
}

// Removals, which end the bad range where they take the last name of its file.

int unlink(const char* path) {
    static const auto real = next<decltype(&unlink)>("unlink");
    const bool ends = isLastBadName(AT_FDCWD, path);
    const int result = real(path);
    if (result == 0 && ends) settle(kEnded, "ended", "unlink", path);
    return result;
}

int unlinkat(int folder, const char* path, int flags) {
    static const auto real = next<decltype(&unlinkat)>("unlinkat");
    const bool ends = !(flags & AT_REMOVEDIR) && isLastBadName(folder, path);
    const int result = real(folder, path, flags);
    if (result == 0 && ends) settle(kEnded, "ended", "unlinkat", path);
    return result;
}

int remove(const char* path) {
    static const auto real = next<decltype(&remove)>("remove");
    const bool ends = isLastBadName(AT_FDCWD, path);
    const int result = real(path);
    if (result == 0 && ends) settle(kEnded, "ended", "remove", path);
    return result;
}

int rename(const char* from, const char* to) {
    static const auto real = next<decltype(&rename)>("rename");
    const bool ends = renameEnds(AT_FDCWD, from, AT_FDCWD, to);
    const int result = real(from, to);
    if (result == 0 && ends) settle(kEnded, "ended", "rename", to);
    return result;
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    static const auto real = next<decltype(&renameat)>("renameat");
    const bool ends = renameEnds(fromFolder, from, toFolder, to);
    const int result = real(fromFolder, from, toFolder, to);
    if (result == 0 && ends) settle(kEnded, "ended", "renameat", to);
    return result;
}

// An exchange removes no name.
int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
    static const auto real = next<decltype(&renameat2)>("renameat2");
    const bool ends = !(flags & RENAME_EXCHANGE) && renameEnds(fromFolder, from, toFolder, to);
    const int result = real(fromFolder, from, toFolder, to, flags);
    if (result == 0 && ends) settle(kEnded, "ended", "renameat2", to);
    return result;
}

}  // extern "C"
