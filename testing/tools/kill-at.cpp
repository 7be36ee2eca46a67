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

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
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
    char trigger[4096] = "";
    long long nth = 0;
    char state[4096] = "";
    int trace = -1;
};

// Read once, at the first operation: the environment stays as the program started with it.
const Controls& controls() {
    static const Controls* const read = [] {
        static Controls controls;
        if (const char* root = getenv("VED_KILL_AT_ROOT"); root && *root) {
            snprintf(controls.root, sizeof controls.root, "%s", root);
            controls.rootLength = strlen(controls.root);
            while (controls.rootLength > 1 && controls.root[controls.rootLength - 1] == '/') {
                controls.root[--controls.rootLength] = '\0';
            }
        }
        if (const char* trigger = getenv("VED_KILL_AT_TRIGGER")) {
            snprintf(controls.trigger, sizeof controls.trigger, "%s", trigger);
        }
        if (const char* nth = getenv("VED_KILL_AT_NTH")) controls.nth = atoll(nth);
        if (const char* state = getenv("VED_KILL_AT_STATE")) {
            snprintf(controls.state, sizeof controls.state, "%s", state);
        }
        if (const char* trace = getenv("VED_KILL_AT_TRACE"); trace && *trace) {
            controls.trace = int(syscall(SYS_openat, AT_FDCWD, trace, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
        }
        return &controls;
    }();
    return *read;
}

std::atomic<bool> triggered{false};
std::atomic<long long> operations{0};

bool isUnderRoot(const char* path) {
    const Controls& c = controls();
    return c.rootLength > 0 && strlen(path) > c.rootLength && strncmp(path, c.root, c.rootLength) == 0 &&
           path[c.rootLength] == '/';
}

// The path of the file open on `fd`; false for one that is no file's (or the trace's).
bool pathOfDescriptor(int fd, char (&path)[4096]) {
    if (fd < 0 || fd == controls().trace) return false;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const long length = syscall(SYS_readlinkat, AT_FDCWD, link, path, sizeof path - 1);
    if (length <= 0) return false;
    path[length] = '\0';
    return true;
}

// The absolute path of `path` taken relative to the folder open on `folder` (AT_FDCWD: the
// working folder); false when it cannot be told.
bool absolutePath(int folder, const char* path, char (&absolute)[4096]) {
    if (!path) return false;
    if (path[0] == '/') return snprintf(absolute, sizeof absolute, "%s", path) < int(sizeof absolute);
    char base[4096];
    if (folder == AT_FDCWD) {
        if (syscall(SYS_getcwd, base, sizeof base) <= 0) return false;
    } else if (!pathOfDescriptor(folder, base)) {
        return false;
    }
    return snprintf(absolute, sizeof absolute, "%s/%s", base, path) < int(sizeof absolute);
}

void trace(long long n, const char* call, const char* path, const char* outcome) {
    const Controls& c = controls();
    if (c.trace < 0) return;
    char line[4300];
    const int length = snprintf(line, sizeof line, "%lld %s %s -1 0 %s\n", n, call, path, outcome);
    if (length > 0) (void)!syscall(SYS_write, c.trace, line, size_t(length) < sizeof line ? length : 0);
}

bool stateIsThere() {
    const Controls& c = controls();
    return c.state[0] != '\0' && syscall(SYS_faccessat, AT_FDCWD, c.state, F_OK, 0) == 0;
}

// Writes the state file, whole (beside it, then renamed over it), so a sweep reads a whole line.
void writeState(long long n, const char* call, const char* path) {
    const Controls& c = controls();
    if (c.state[0] == '\0') return;
    char beside[4200];
    snprintf(beside, sizeof beside, "%s.new", c.state);
    const int fd = int(syscall(SYS_openat, AT_FDCWD, beside, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd < 0) return;
    char line[4300];
    const int length = snprintf(line, sizeof line, "killed %lld %s %s\n", n, call, path);
    if (length > 0) (void)!syscall(SYS_write, fd, line, size_t(length) < sizeof line ? length : 0);
    syscall(SYS_close, fd);
    syscall(SYS_renameat, AT_FDCWD, beside, AT_FDCWD, c.state);
}

// Counts an operation on `path` (and `other`, the second path of a rename or a link) where either
// lies under the root, once the trigger was seen; kills the program before the N-th.
void count(const char* call, const char* path, const char* other = nullptr) {
    const bool under = isUnderRoot(path) || (other && isUnderRoot(other));
    if (!under) return;
    const Controls& c = controls();
    if (!triggered.load()) {
        const bool holds = c.trigger[0] == '\0' || strstr(path, c.trigger) || (other && strstr(other, c.trigger));
        if (!holds) return;
        triggered = true;
    }
    const long long n = ++operations;
    const bool kills = c.nth > 0 && n == c.nth && !stateIsThere();
    trace(n, call, path, kills ? "killed" : "ok");
    if (!kills) return;
    writeState(n, call, path);
    syscall(SYS_kill, syscall(SYS_getpid), SIGKILL);
}

void countDescriptor(const char* call, int fd) {
    char path[4096];
    if (pathOfDescriptor(fd, path)) count(call, path);
}

void countPath(const char* call, int folder, const char* path) {
    char absolute[4096];
    if (absolutePath(folder, path, absolute)) count(call, absolute);
}

void countPaths(const char* call, int fromFolder, const char* from, int toFolder, const char* to) {
    char fromAbsolute[4096];
    char toAbsolute[4096];
    if (absolutePath(fromFolder, from, fromAbsolute) && absolutePath(toFolder, to, toAbsolute)) {
        count(call, fromAbsolute, toAbsolute);
    }
}

// The definition the program would have reached without this library.
template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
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
