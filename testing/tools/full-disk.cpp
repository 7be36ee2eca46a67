// libved-full-disk.so: a disk that fills up, for a test that runs a program as a child
// process with this library in LD_PRELOAD. It stands before the C library's write calls, so
// one seam covers SQLite's files and every plain file a program writes alike.
//
// Controls, from the environment the program starts with:
//   VED_FULL_DISK_ROOT   a folder: only writes to files under it are the disk's (resolved
//                        through /proc/self/fd at each write, so a file renamed or removed
//                        while open still is; standard output, pipes and sockets never are)
//   VED_FULL_DISK_FROM   N >= 1: the disk's N-th write (1 is its first) and every later one
//                        fail with ENOSPC and write nothing, until room returns; unset or 0:
//                        nothing fails, the writes are only counted
//   VED_FULL_DISK_ROOM   a path: once a file is there, room has returned, and from then on
//                        every write passes (looked for at each write that would fail)
//   VED_FULL_DISK_FREED_BY_REMOVAL
//                        1: room also returns, for good, once the program, its disk full,
//                        removes a file of the disk that holds bytes, or cuts one shorter
//                        (unlink, unlinkat, remove, a rename over it, ftruncate, truncate, an
//                        open that truncates): a disk that is just full gets room from what
//                        the program deletes
//   VED_FULL_DISK_TRACE  a file: one line is appended for each write of the disk, at once
//                        (so a kill keeps it): "<n> <call> <path> <offset> <bytes> ok|ENOSPC",
//                        the offset -1 for a write at the file's own position (write, writev);
//                        and "freed <call> <path>" where a removal gave room back
//
// The disk's writes are write, pwrite, pwrite64, writev, pwritev, pwritev64, fallocate,
// fallocate64, posix_fallocate and posix_fallocate64. Not counted, nor failed: ftruncate and
// rename, which take no block on a full disk (a shrink frees room, a growth leaves a hole; a
// rename moves a name), and fsync. A write the C library makes inside itself (fwrite on a FILE,
// say) does not pass through here; the programs under test write through these calls.
//
// The library is built without sanitizers, as it also loads into programs without them. In
// a sanitized program, whose runtime is linked into the program and intercepts write and its
// kin, the runtime's interceptors run first and call on to the next definition, this one.
// Any thread; the count is the process's.

#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>

#include "preload.h"

namespace {

struct Controls {
    Root root;
    long long from = 0;
    char room[kPathSize] = "";
    bool freedByRemoval = false;
    int trace = -1;
};

// Read once, at the first write: the environment stays as the program started with it.
const Controls& controls() {
    static const Controls* const read = [] {
        static Controls controls;
        controls.root.read("VED_FULL_DISK_ROOT");
        if (const char* from = getenv("VED_FULL_DISK_FROM")) controls.from = atoll(from);
        readTextControl("VED_FULL_DISK_ROOM", controls.room);
        if (const char* freed = getenv("VED_FULL_DISK_FREED_BY_REMOVAL")) controls.freedByRemoval = atoi(freed) == 1;
        controls.trace = openTrace("VED_FULL_DISK_TRACE");
        return &controls;
    }();
    return *read;
}

std::atomic<long long> writes{0};
std::atomic<bool> roomReturned{false};

// Whether the file open on `fd` lies under the root, its path in `path`.
bool underRoot(int fd, char (&path)[kPathSize]) {
    const Controls& disk = controls();
    return disk.root.length > 0 && fd != disk.trace && pathOfDescriptor(fd, path) && disk.root.holds(path);
}

// Room returns when a removal or a cut frees bytes of the disk once it is full
// (VED_FULL_DISK_FREED_BY_REMOVAL).
void freeRoom(const char* call, const char* path) {
    const Controls& disk = controls();
    if (!disk.freedByRemoval || disk.from <= 0 || writes.load() < disk.from || roomReturned.exchange(true)) return;
    appendLine(disk.trace, "freed %s %s\n", call, path);
}

// The bytes a file of the disk at `path` (relative to `folder`) holds, for a removal that frees
// them; 0 for one that is not the disk's, not a regular file, or empty.
off_t bytesOfFile(int folder, const char* path, char (&absolute)[kPathSize]) {
    struct stat status;
    if (!controls().freedByRemoval || !absolutePath(folder, path, absolute) || !controls().root.holds(absolute) ||
        syscall(SYS_newfstatat, AT_FDCWD, absolute, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)) {
        return 0;
    }
    return status.st_size;
}

bool roomHasReturned() {
    if (roomReturned.load()) return true;
    const Controls& disk = controls();
    if (disk.room[0] == '\0' || syscall(SYS_faccessat, AT_FDCWD, disk.room, F_OK, 0) != 0) return false;
    roomReturned = true;
    return true;
}

// Counts a write of the disk and answers whether it fails; traces it.
bool failsAndTraces(int fd, const char* call, long long offset, size_t bytes) {
    char path[kPathSize];
    if (!underRoot(fd, path)) return false;
    const long long n = ++writes;
    const Controls& disk = controls();
    const bool fails = disk.from > 0 && n >= disk.from && !roomHasReturned();
    appendLine(disk.trace, "%lld %s %s %lld %zu %s\n", n, call, path, offset, bytes, fails ? "ENOSPC" : "ok");
    return fails;
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* buffer, size_t count) {
    static const auto real = next<decltype(&write)>("write");
    if (failsAndTraces(fd, "write", -1, count)) return errno = ENOSPC, -1;
    return real(fd, buffer, count);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    static const auto real = next<decltype(&pwrite)>("pwrite");
    if (failsAndTraces(fd, "pwrite", offset, count)) return errno = ENOSPC, -1;
    return real(fd, buffer, count, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
    static const auto real = next<decltype(&pwrite64)>("pwrite64");
    if (failsAndTraces(fd, "pwrite64", offset, count)) return errno = ENOSPC, -1;
    return real(fd, buffer, count, offset);
}

ssize_t writev(int fd, const struct iovec* vector, int count) {
    static const auto real = next<decltype(&writev)>("writev");
    if (failsAndTraces(fd, "writev", -1, totalOf(vector, count))) return errno = ENOSPC, -1;
    return real(fd, vector, count);
}

ssize_t pwritev(int fd, const struct iovec* vector, int count, off_t offset) {
    static const auto real = next<decltype(&pwritev)>("pwritev");
    if (failsAndTraces(fd, "pwritev", offset, totalOf(vector, count))) return errno = ENOSPC, -1;
    return real(fd, vector, count, offset);
}

ssize_t pwritev64(int fd, const struct iovec* vector, int count, off64_t offset) {
    static const auto real = next<decltype(&pwritev64)>("pwritev64");
    if (failsAndTraces(fd, "pwritev64", offset, totalOf(vector, count))) return errno = ENOSPC, -1;
    return real(fd, vector, count, offset);
}

int fallocate(int fd, int mode, off_t offset, off_t length) {
    static const auto real = next<decltype(&fallocate)>("fallocate");
    if (failsAndTraces(fd, "fallocate", offset, size_t(length))) return errno = ENOSPC, -1;
    return real(fd, mode, offset, length);
}

int fallocate64(int fd, int mode, off64_t offset, off64_t length) {
    static const auto real = next<decltype(&fallocate64)>("fallocate64");
    if (failsAndTraces(fd, "fallocate64", offset, size_t(length))) return errno = ENOSPC, -1;
    return real(fd, mode, offset, length);
}

// These answer the error instead of setting errno.
int posix_fallocate(int fd, off_t offset, off_t length) {
    static const auto real = next<decltype(&posix_fallocate)>("posix_fallocate");
    if (failsAndTraces(fd, "posix_fallocate", offset, size_t(length))) return ENOSPC;
    return real(fd, offset, length);
}

int posix_fallocate64(int fd, off64_t offset, off64_t length) {
    static const auto real = next<decltype(&posix_fallocate64)>("posix_fallocate64");
    if (failsAndTraces(fd, "posix_fallocate64", offset, size_t(length))) return ENOSPC;
    return real(fd, offset, length);
}

// Removals and cuts, which give room back where VED_FULL_DISK_FREED_BY_REMOVAL says so.

int unlink(const char* path) {
    static const auto real = next<decltype(&unlink)>("unlink");
    char absolute[kPathSize];
    const off_t bytes = bytesOfFile(AT_FDCWD, path, absolute);
    const int result = real(path);
    if (result == 0 && bytes > 0) freeRoom("unlink", absolute);
    return result;
}

int unlinkat(int folder, const char* path, int flags) {
    static const auto real = next<decltype(&unlinkat)>("unlinkat");
    char absolute[kPathSize];
    const off_t bytes = (flags & AT_REMOVEDIR) ? 0 : bytesOfFile(folder, path, absolute);
    const int result = real(folder, path, flags);
    if (result == 0 && bytes > 0) freeRoom("unlinkat", absolute);
    return result;
}

int remove(const char* path) {
    static const auto real = next<decltype(&remove)>("remove");
    char absolute[kPathSize];
    const off_t bytes = bytesOfFile(AT_FDCWD, path, absolute);
    const int result = real(path);
    if (result == 0 && bytes > 0) freeRoom("remove", absolute);
    return result;
}

int rename(const char* from, const char* to) {
    static const auto real = next<decltype(&rename)>("rename");
    char absolute[kPathSize];
    const off_t bytes = bytesOfFile(AT_FDCWD, to, absolute);
    const int result = real(from, to);
    if (result == 0 && bytes > 0) freeRoom("rename", absolute);
    return result;
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    static const auto real = next<decltype(&renameat)>("renameat");
    char absolute[kPathSize];
    const off_t bytes = bytesOfFile(toFolder, to, absolute);
    const int result = real(fromFolder, from, toFolder, to);
    if (result == 0 && bytes > 0) freeRoom("renameat", absolute);
    return result;
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
    static const auto real = next<decltype(&renameat2)>("renameat2");
    char absolute[kPathSize];
    const off_t bytes = (flags & RENAME_NOREPLACE) ? 0 : bytesOfFile(toFolder, to, absolute);
    const int result = real(fromFolder, from, toFolder, to, flags);
    if (result == 0 && bytes > 0) freeRoom("renameat2", absolute);
    return result;
}

// An open that truncates a file holding bytes cuts it.
int openAndFree(const char* call, int folder, const char* path, int flags, mode_t mode,
                int (*real)(int, const char*, int, ...)) {
    char absolute[kPathSize];
    const off_t bytes = (flags & O_TRUNC) ? bytesOfFile(folder, path, absolute) : 0;
    const int fd = real(folder, path, flags, mode);
    if (fd >= 0 && bytes > 0 && (flags & O_ACCMODE) != O_RDONLY) freeRoom(call, absolute);
    return fd;
}

// The mode argument an open takes with O_CREAT or O_TMPFILE.
#define VED_FULL_DISK_MODE(flags)              \
    mode_t mode = 0;                           \
    if ((flags) & (O_CREAT | O_TMPFILE)) {     \
        va_list arguments;                     \
        va_start(arguments, flags);            \
        mode = mode_t(va_arg(arguments, int)); \
        va_end(arguments);                     \
    }

int open(const char* path, int flags, ...) {
    VED_FULL_DISK_MODE(flags);
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    return openAndFree("open", AT_FDCWD, path, flags, mode, real);
}

int open64(const char* path, int flags, ...) {
    VED_FULL_DISK_MODE(flags);
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat64");
    return openAndFree("open64", AT_FDCWD, path, flags, mode, real);
}

int openat(int folder, const char* path, int flags, ...) {
    VED_FULL_DISK_MODE(flags);
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat");
    return openAndFree("openat", folder, path, flags, mode, real);
}

int openat64(int folder, const char* path, int flags, ...) {
    VED_FULL_DISK_MODE(flags);
    static const auto real = next<int (*)(int, const char*, int, ...)>("openat64");
    return openAndFree("openat64", folder, path, flags, mode, real);
}

int ftruncate(int fd, off_t length) {
    static const auto real = next<decltype(&ftruncate)>("ftruncate");
    char path[kPathSize];
    struct stat status;
    const bool cuts =
        controls().freedByRemoval && fstat(fd, &status) == 0 && length < status.st_size && underRoot(fd, path);
    const int result = real(fd, length);
    if (result == 0 && cuts) freeRoom("ftruncate", path);
    return result;
}

int ftruncate64(int fd, off64_t length) {
    static const auto real = next<decltype(&ftruncate64)>("ftruncate64");
    char path[kPathSize];
    struct stat status;
    const bool cuts =
        controls().freedByRemoval && fstat(fd, &status) == 0 && length < status.st_size && underRoot(fd, path);
    const int result = real(fd, length);
    if (result == 0 && cuts) freeRoom("ftruncate64", path);
    return result;
}

int truncate(const char* path, off_t length) {
    static const auto real = next<decltype(&truncate)>("truncate");
    char absolute[kPathSize];
    const bool cuts = length < bytesOfFile(AT_FDCWD, path, absolute);
    const int result = real(path, length);
    if (result == 0 && cuts) freeRoom("truncate", absolute);
    return result;
}

}  // extern "C"
