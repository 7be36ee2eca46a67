#pragma once
// A file read from outside (a log left by an earlier process, a database's side file, a small
// file of settings), opened to read only when it is a regular file. Whatever stands under the
// name may be anything: a link is not followed, and a pipe, a device, a socket or a folder is
// refused at once, before any read. A pipe's open would otherwise wait for a writer that never
// comes, and a device such as /dev/zero would be read without end.
//
// open() never waits: a pipe opens without waiting for its writer, and is then refused. The
// size is the file's at open; reads name their offset (pread), so one RegularFile may be read
// at any offsets, in any order.
//
// Errors: open() answers a closed RegularFile with refusal() Missing (no such name),
// NotARegularFile (a link, a pipe, a device, a socket, a folder) or Unreadable (permissions,
// too many open files, an I/O error), and error() the system's reason ("not a regular file" for
// a file of another kind). readAt() answers false at the end of the file and on an error that
// stays through the tries of ReadAgain.h (a read that fails is read again, at once and then after
// a short wait, before it counts: a disk's error of the moment says nothing of the file), errno
// the last read's; readSomeAt() is one read, which answers -1, with errno, on an error and never
// reads again: a caller reading a file in stretches follows ReadAgain.h itself.
//
// Threads: any; one RegularFile per thread at a time. The descriptor is closed with the object
// and on exec.
//
// Never open a database's files through this while a connection has them open: closing any
// descriptor of a file drops every POSIX lock the process holds on it.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/foundation/ScopedOverride.h"

namespace foundation {

class RegularFile {
public:
    enum class Refusal { None, Missing, NotARegularFile, Unreadable };

    static RegularFile open(const std::string& path);

    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    bool isOpen() const { return fd_ >= 0; }
    // The open descriptor (-1 when refused), owned by this object.
    int descriptor() const { return fd_; }
    uint64_t size() const { return size_; }
    Refusal refusal() const { return refusal_; }
    const std::string& error() const { return error_; }

    // Reads exactly `size` bytes at `offset` into `into`, through short reads, each read that fails
    // read again (above).
    [[nodiscard]] bool readAt(uint64_t offset, void* into, size_t size) const;
    // One read of up to `size` bytes at `offset` (an interrupted one is read again): the bytes
    // read, 0 at the end of the file, or -1 with errno.
    [[nodiscard]] ssize_t readSomeAt(uint64_t offset, void* into, size_t size) const;

    // Test seam (ScopedOverride.h), cleared by foundation's reset: while installed, each read of
    // a RegularFile (each try of readAt, readSomeAt) first asks it with the path the file was
    // opened at, the read's offset and its size; an answer other than 0 fails that read with that
    // errno (EIO, say), as a failing disk would, and reads nothing.
    using ReadFailure = std::function<int(const std::string& path, uint64_t offset, size_t size)>;
    static TestSeam<ReadFailure>& readFailureForTesting();

private:
    RegularFile(int fd, uint64_t size, Refusal refusal, std::string error, std::string path = {})
        : fd_(fd), size_(size), refusal_(refusal), error_(std::move(error)), path_(std::move(path)) {}

    int fd_ = -1;
    uint64_t size_ = 0;
    Refusal refusal_ = Refusal::None;
    std::string error_;
    std::string path_;  // as opened, for the test seam
};

}  // namespace foundation
