/*
 * Opens a path, keeps the descriptor only if it belongs to a regular file, and reads by offset.
 * open() yields either an owned descriptor or a refusal with -1 in its place, and a move hands the
 * descriptor on, so that one object closes it. readAt() builds a full read out of readSomeAt()
 * calls and tries failed ones again, while readSomeAt() asks the test seam first and then reads
 * once.
 */
#include "platform/foundation/RegularFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/foundation/ReadAgain.h"

namespace foundation {
namespace {

constinit TestSeam<RegularFile::ReadFailure> readFailureSeam;

}  // namespace

RegularFile RegularFile::open(const std::string& path) {
    // No link followed (ELOOP), and a pipe opens at once instead of waiting for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat status {};
    if (fd < 0 || ::fstat(fd, &status) != 0) {
        // Saved at once, since close() may overwrite errno.
        const int failure = errno;
        if (fd >= 0) ::close(fd);
        const Refusal refusal = failure == ENOENT  ? Refusal::Missing
                                : failure == ELOOP ? Refusal::NotARegularFile
                                                   : Refusal::Unreadable;
        return RegularFile(-1, 0, refusal, std::strerror(failure));
    }
    // Judged on the open descriptor, not on the path, so a rename in between cannot put another
    // file in the place of the one checked.
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        return RegularFile(-1, 0, Refusal::NotARegularFile, "not a regular file");
    }
    return RegularFile(fd, uint64_t(status.st_size), Refusal::None, {}, path);
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), size_(other.size_), refusal_(other.refusal_), error_(std::move(other.error_)),
      path_(std::move(other.path_)) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        // The -1 left in other keeps its destructor from closing the descriptor this object now
        // owns.
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
        refusal_ = other.refusal_;
        error_ = std::move(other.error_);
        path_ = std::move(other.path_);
    }
    return *this;
}

RegularFile::~RegularFile() {
    if (fd_ >= 0) ::close(fd_);
}

bool RegularFile::readAt(uint64_t offset, void* into, size_t size) const {
    auto* bytes = static_cast<char*>(into);
    while (size > 0) {
        ssize_t got = -1;
        // Tries are counted afresh for each stretch: when 10 bytes are wanted and 6 arrive, the
        // remaining 4 get three tries of their own, at offset + 6.
        for (int attempt = 1; got < 0 && attempt <= kReadTries; ++attempt) {
            waitBeforeReadTry(attempt);
            got = readSomeAt(offset, bytes, size);
        }
        if (got <= 0) return false;
        bytes += got;
        size -= size_t(got);
        offset += uint64_t(got);
    }
    return true;
}

ssize_t RegularFile::readSomeAt(uint64_t offset, void* into, size_t size) const {
    if (fd_ < 0) {
        errno = EBADF;
        return -1;
    }
    if (const auto fails = readFailureSeam.value()) {
        if (const int failure = (*fails)(path_, offset, size)) {
            errno = failure;
            return -1;
        }
    }
    for (;;) {
        const ssize_t got = ::pread(fd_, into, size, off_t(offset));
        if (got >= 0 || errno != EINTR) return got;
    }
}

TestSeam<RegularFile::ReadFailure>& RegularFile::readFailureForTesting() { return readFailureSeam; }

}  // namespace foundation
