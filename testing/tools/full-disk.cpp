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
//   VED_FULL_DISK_TRACE  a file: one line is appended for each write of the disk, at once
//                        (so a kill keeps it): "<n> <call> <path> <offset> <bytes> ok|ENOSPC",
//                        the offset -1 for a write at the file's own position (write, writev)
//
// The disk's writes are write, pwrite, pwrite64, writev, pwritev, pwritev64, fallocate,
// fallocate64, posix_fallocate and posix_fallocate64. Not counted: ftruncate and rename,
// which take no block on a full disk (a shrink frees room, a growth leaves a hole; a rename
// moves a name), and fsync. A write the C library makes inside itself (fwrite on a FILE,
// say) does not pass through here; the programs under test write through these calls.
//
// The library is built without sanitizers, as it also loads into programs without them. In
// a sanitized program, whose runtime is linked into the program and intercepts write and its
// kin, the runtime's interceptors run first and call on to the next definition, this one.
// Any thread; the count is the process's.

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>

namespace {

struct Controls {
    char root[4096] = "";
    size_t rootLength = 0;
    long long from = 0;
    char room[4096] = "";
    int trace = -1;
};

// Read once, at the first write: the environment stays as the program started with it.
const Controls& controls() {
    static const Controls* const read = [] {
        static Controls controls;
        if (const char* root = getenv("VED_FULL_DISK_ROOT"); root && *root) {
            snprintf(controls.root, sizeof controls.root, "%s", root);
            controls.rootLength = strlen(controls.root);
            while (controls.rootLength > 1 && controls.root[controls.rootLength - 1] == '/') {
                controls.root[--controls.rootLength] = '\0';
            }
        }
        if (const char* from = getenv("VED_FULL_DISK_FROM")) controls.from = atoll(from);
        if (const char* room = getenv("VED_FULL_DISK_ROOM")) snprintf(controls.room, sizeof controls.room, "%s", room);
        if (const char* trace = getenv("VED_FULL_DISK_TRACE"); trace && *trace) {
            controls.trace = int(syscall(SYS_openat, AT_FDCWD, trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        }
        return &controls;
    }();
    return *read;
}

std::atomic<long long> writes{0};
std::atomic<bool> roomReturned{false};

// The path of the file open on `fd` when it lies under the root; empty otherwise.
bool underRoot(int fd, char (&path)[4096]) {
    const Controls& disk = controls();
    if (disk.rootLength == 0 || fd == disk.trace) return false;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const long length = syscall(SYS_readlinkat, AT_FDCWD, link, path, sizeof path - 1);
    if (length <= 0) return false;
    path[length] = '\0';
    return size_t(length) > disk.rootLength && strncmp(path, disk.root, disk.rootLength) == 0 &&
           path[disk.rootLength] == '/';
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
    char path[4096];
    if (!underRoot(fd, path)) return false;
    const long long n = ++writes;
    const Controls& disk = controls();
    const bool fails = disk.from > 0 && n >= disk.from && !roomHasReturned();
    if (disk.trace >= 0) {
        char line[4300];
        const int length = snprintf(line, sizeof line, "%lld %s %s %lld %zu %s\n", n, call, path, offset, bytes,
                                    fails ? "ENOSPC" : "ok");
        if (length > 0) (void)!syscall(SYS_write, disk.trace, line, size_t(length) < sizeof line ? length : 0);
    }
    return fails;
}

// The definition the program would have reached without this library.
template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

size_t totalOf(const struct iovec* vector, int count) {
    size_t total = 0;
    for (int i = 0; i < count; ++i) total += vector[i].iov_len;
    return total;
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

}  // extern "C"
