// libved-kill-at.so: a kill at a chosen file operation, for a test that runs a program as a child
// process with this library in LD_PRELOAD. It stands before the C library's calls that change
// files (or end their use) and kills the program with SIGKILL just before the N-th of them, so a
// test can place a kill between any two steps of a change on disk, SQLite's files and plain files
// alike, and sweep N over every step.
//
// Controls, from the environment the program starts with:
//   VED_KILL_AT_ROOT     a folder: only operations on files under it count (resolved through
//                        /proc/self/fd for a descriptor, so a file renamed or removed while open
//                        still does; standard output, pipes and sockets never do)
//   VED_KILL_AT_TRIGGER  a text: counting begins at the first operation under the root whose
//                        path (either path, for a rename or a link) holds it, which is the first
//                        counted; unset or empty: at the first operation under the root
//   VED_KILL_AT_NTH      N >= 1: the program kills itself (SIGKILL) just before the N-th counted
//                        operation, which does not happen; unset or 0: none, they are only counted
//   VED_KILL_AT_STATE    a file: written just before the kill, "killed <n> <call> <path>", and
//                        while it is there no program with it kills itself, so the later starts of
//                        a sweep run whole under the same environment, and a run that leaves none
//                        tells the sweep that N passed the program's last operation
//   VED_KILL_AT_TRACE    a file: one line is appended for each counted operation, at once (so the
//                        kill keeps it): "<n> <call> <path> -1 0 ok", and "<n> <call> <path> -1 0
//                        killed" for the one the kill stopped (the form of the other preloads'
//                        traces, testing/CallTrace.h)
//
// The operations: write, pwrite, pwrite64, writev, pwritev, pwritev64, fsync, fdatasync,
// ftruncate, ftruncate64, truncate, close, rename, renameat, renameat2, unlink, unlinkat, remove,
// link and linkat. Opens and reads change nothing and are not counted. A call the C library makes
// inside itself (fwrite on a FILE, say) does not pass through here.
//
// The library is built without sanitizers, as it also loads into programs without them. In a
// sanitized program, whose runtime is linked into the program and intercepts some of these calls,
// the runtime's interceptors run first and call on to the next definition, this one; beside the
// other preloads in LD_PRELOAD, each calls on to the next. Any thread; the count is the process's,
// and nothing is allocated.

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>

#include "preload.h"

namespace {

struct Controls {
    Root root;
    char trigger[kPathSize] = "";
    long long nth = 0;
    char state[kPathSize] = "";
    int trace = -1;
};

// Read once, at the first operation: the environment stays as the program started with it.
const Controls& controls() {
    static const Controls* const read = [] {
        static Controls controls;
        controls.root.read("VED_KILL_AT_ROOT");
        readTextControl("VED_KILL_AT_TRIGGER", controls.trigger);
        if (const char* nth = getenv("VED_KILL_AT_NTH")) controls.nth = atoll(nth);
        readTextControl("VED_KILL_AT_STATE", controls.state);
        controls.trace = openTrace("VED_KILL_AT_TRACE");
        return &controls;
    }();
    return *read;
}

std::atomic<bool> triggered{false};
std::atomic<long long> operations{0};

// The path of the file open on `fd`; false for one that is no file's (or the trace's).
bool pathOfFile(int fd, char (&path)[kPathSize]) {
    return fd >= 0 && fd != controls().trace && pathOfDescriptor(fd, path);
}

bool stateIsThere() {
    const Controls& c = controls();
    return c.state[0] != '\0' && syscall(SYS_faccessat, AT_FDCWD, c.state, F_OK, 0) == 0;
}

// Counts an operation on `path` (and `other`, the second path of a rename or a link) where either
// lies under the root, once the trigger was seen; kills the program before the N-th.
void count(const char* call, const char* path, const char* other = nullptr) {
    const Controls& c = controls();
    const bool under = c.root.holds(path) || (other && c.root.holds(other));
    if (!under) return;
    if (!triggered.load()) {
        const bool holds = c.trigger[0] == '\0' || strstr(path, c.trigger) || (other && strstr(other, c.trigger));
        if (!holds) return;
        triggered = true;
    }
    const long long n = ++operations;
    const bool kills = c.nth > 0 && n == c.nth && !stateIsThere();
    appendLine(c.trace, "%lld %s %s -1 0 %s\n", n, call, path, kills ? "killed" : "ok");
    if (!kills) return;
    // Whole, so a sweep reads a whole line.
    if (c.state[0] != '\0') replaceWithLine(c.state, "killed %lld %s %s\n", n, call, path);
    syscall(SYS_kill, syscall(SYS_getpid), SIGKILL);
}

void countDescriptor(const char* call, int fd) {
    char path[kPathSize];
    if (pathOfFile(fd, path)) count(call, path);
}

void countPath(const char* call, int folder, const char* path) {
    char absolute[kPathSize];
    if (absolutePath(folder, path, absolute)) count(call, absolute);
}

void countPaths(const char* call, int fromFolder, const char* from, int toFolder, const char* to) {
    char fromAbsolute[kPathSize];
    char toAbsolute[kPathSize];
    if (absolutePath(fromFolder, from, fromAbsolute) && absolutePath(toFolder, to, toAbsolute)) {
        count(call, fromAbsolute, toAbsolute);
    }
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* buffer, size_t count) {
    static const auto real = next<decltype(&write)>("write");
    countDescriptor("write", fd);
    return real(fd, buffer, count);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
    static const auto real = next<decltype(&pwrite)>("pwrite");
    countDescriptor("pwrite", fd);
    return real(fd, buffer, count, offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
    static const auto real = next<decltype(&pwrite64)>("pwrite64");
    countDescriptor("pwrite64", fd);
    return real(fd, buffer, count, offset);
}

ssize_t writev(int fd, const struct iovec* vector, int count) {
    static const auto real = next<decltype(&writev)>("writev");
    countDescriptor("writev", fd);
    return real(fd, vector, count);
}

ssize_t pwritev(int fd, const struct iovec* vector, int count, off_t offset) {
    static const auto real = next<decltype(&pwritev)>("pwritev");
    countDescriptor("pwritev", fd);
    return real(fd, vector, count, offset);
}

ssize_t pwritev64(int fd, const struct iovec* vector, int count, off64_t offset) {
    static const auto real = next<decltype(&pwritev64)>("pwritev64");
    countDescriptor("pwritev64", fd);
    return real(fd, vector, count, offset);
}

int fsync(int fd) {
    static const auto real = next<decltype(&fsync)>("fsync");
    countDescriptor("fsync", fd);
    return real(fd);
}

int fdatasync(int fd) {
    static const auto real = next<decltype(&fdatasync)>("fdatasync");
    countDescriptor("fdatasync", fd);
    return real(fd);
}

int ftruncate(int fd, off_t length) {
    static const auto real = next<decltype(&ftruncate)>("ftruncate");
    countDescriptor("ftruncate", fd);
    return real(fd, length);
}

int ftruncate64(int fd, off64_t length) {
    static const auto real = next<decltype(&ftruncate64)>("ftruncate64");
    countDescriptor("ftruncate64", fd);
    return real(fd, length);
}

int truncate(const char* path, off_t length) {
    static const auto real = next<decltype(&truncate)>("truncate");
    countPath("truncate", AT_FDCWD, path);
    return real(path, length);
}

int close(int fd) {
    static const auto real = next<decltype(&close)>("close");
    countDescriptor("close", fd);
    return real(fd);
}

int rename(const char* from, const char* to) {
    static const auto real = next<decltype(&rename)>("rename");
    countPaths("rename", AT_FDCWD, from, AT_FDCWD, to);
    return real(from, to);
}

int renameat(int fromFolder, const char* from, int toFolder, const char* to) {
    static const auto real = next<decltype(&renameat)>("renameat");
    countPaths("renameat", fromFolder, from, toFolder, to);
    return real(fromFolder, from, toFolder, to);
}

int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned flags) {
    static const auto real = next<decltype(&renameat2)>("renameat2");
    countPaths("renameat2", fromFolder, from, toFolder, to);
    return real(fromFolder, from, toFolder, to, flags);
}

int unlink(const char* path) {
    static const auto real = next<decltype(&unlink)>("unlink");
    countPath("unlink", AT_FDCWD, path);
    return real(path);
}

int unlinkat(int folder, const char* path, int flags) {
    static const auto real = next<decltype(&unlinkat)>("unlinkat");
    countPath("unlinkat", folder, path);
    return real(folder, path, flags);
}

int remove(const char* path) {
    static const auto real = next<decltype(&remove)>("remove");
    countPath("remove", AT_FDCWD, path);
    return real(path);
}

int link(const char* from, const char* to) {
    static const auto real = next<decltype(&link)>("link");
    countPaths("link", AT_FDCWD, from, AT_FDCWD, to);
    return real(from, to);
}

int linkat(int fromFolder, const char* from, int toFolder, const char* to, int flags) {
    static const auto real = next<decltype(&linkat)>("linkat");
    countPaths("linkat", fromFolder, from, toFolder, to);
    return real(fromFolder, from, toFolder, to, flags);
}

}  // extern "C"
