// The pieces the test preloads (full-disk.cpp, failing-reads.cpp, kill-at.cpp) share: the next
// definition of a call they stand before, a descriptor's path, a path made absolute, a root folder
// and whether a path lies under it, and their trace and state files.
//
// These run inside the preloads' wrappers of write, rename and their kin, on any thread, before
// the program's own call: nothing here allocates, and every file operation goes to the kernel
// directly (syscall), so none passes through a preload's wrapper again. Paths are held in buffers
// of kPathSize bytes; one that does not fit is one that cannot be told (false).
//
// Everything has internal linkage: each preload keeps its own copy, so two preloaded side by side
// never bind to each other's.

#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

constexpr size_t kPathSize = 4096;
// A trace or state line: a path and a few words and numbers.
constexpr size_t kLineSize = kPathSize + 304;

// The definition the program would have reached without this preload.
template <typename Function>
Function next(const char* name) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// The bytes the `count` buffers of `vector` hold together.
inline size_t totalOf(const struct iovec* vector, int count) {
    size_t total = 0;
    for (int i = 0; i < count; ++i) total += vector[i].iov_len;
    return total;
}

// Copies the environment's text for `variable`, where it is set, into `text`.
inline void readTextControl(const char* variable, char (&text)[kPathSize]) {
    if (const char* value = getenv(variable)) snprintf(text, sizeof text, "%s", value);
}

// The path of the file open on `fd`, as /proc/self/fd tells it (so a file renamed or removed while
// open still has one); false where there is none.
inline bool pathOfDescriptor(int fd, char (&path)[kPathSize]) {
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const long length = syscall(SYS_readlinkat, AT_FDCWD, link, path, sizeof path - 1);
    if (length <= 0) return false;
    path[length] = '\0';
    return true;
}

// The absolute path of `path` taken relative to the folder open on `folder` (AT_FDCWD: the
// working folder); false when it cannot be told, or `path` is null.
inline bool absolutePath(int folder, const char* path, char (&absolute)[kPathSize]) {
    if (!path) return false;
    if (path[0] == '/') return snprintf(absolute, sizeof absolute, "%s", path) < int(sizeof absolute);
    char base[kPathSize];
    if (folder == AT_FDCWD) {
        if (syscall(SYS_getcwd, base, sizeof base) <= 0) return false;
    } else if (!pathOfDescriptor(folder, base)) {
        return false;
    }
    return snprintf(absolute, sizeof absolute, "%s/%s", base, path) < int(sizeof absolute);
}

// A folder a preload confines itself to; empty (length 0) where the environment names none.
struct Root {
    char path[kPathSize] = "";
    size_t length = 0;

    // Reads the environment's `variable`, trailing slashes trimmed ("/" stays itself).
    void read(const char* variable) {
        const char* value = getenv(variable);
        if (!value || !*value) return;
        snprintf(path, sizeof path, "%s", value);
        length = strlen(path);
        while (length > 1 && path[length - 1] == '/') path[--length] = '\0';
    }

    // Whether the absolute `file` lies below the folder (the folder itself does not).
    bool holds(const char* file) const {
        return length > 0 && strlen(file) > length && strncmp(file, path, length) == 0 && file[length] == '/';
    }
};

// The trace file the environment's `variable` names, opened to append; -1 where it names none or
// the file cannot be opened.
inline int openTrace(const char* variable) {
    const char* path = getenv(variable);
    if (!path || !*path) return -1;
    return int(syscall(SYS_openat, AT_FDCWD, path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600));
}

// Appends one line to the file open on `fd` (none: -1) in one write, so a kill right after keeps it
// and lines of threads never interleave; a line too long for kLineSize is dropped.
__attribute__((format(printf, 2, 3))) inline void appendLine(int fd, const char* format, ...) {
    if (fd < 0) return;
    char line[kLineSize];
    va_list arguments;
    va_start(arguments, format);
    const int length = vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (length > 0 && size_t(length) < sizeof line) (void)!syscall(SYS_write, fd, line, size_t(length));
}

// Makes `path` hold just the one line, whole: written beside it ("<path>.new") first, then renamed
// over it, so a reader (or a later start, after a kill) finds the old line or the new one. Where
// the line cannot be written whole the file stays as it was.
__attribute__((format(printf, 2, 3))) inline void replaceWithLine(const char* path, const char* format, ...) {
    char beside[kLineSize];
    char line[kLineSize];
    va_list arguments;
    va_start(arguments, format);
    const int length = vsnprintf(line, sizeof line, format, arguments);
    va_end(arguments);
    if (length <= 0 || size_t(length) >= sizeof line) return;
    if (snprintf(beside, sizeof beside, "%s.new", path) >= int(sizeof beside)) return;
    const int fd = int(syscall(SYS_openat, AT_FDCWD, beside, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (fd < 0) return;
    const bool written = syscall(SYS_write, fd, line, size_t(length)) == length;
    syscall(SYS_close, fd);
    if (written) syscall(SYS_renameat2, AT_FDCWD, beside, AT_FDCWD, path, 0);
}

}  // namespace
