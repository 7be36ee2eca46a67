/*
 * Frames each serialized event with its varint length and appends the two as one record to the
 * file that the constructor opens. numBytes_ marks the end of the last whole record: writeLogEvent
 * moves it only after a full write, and a short write truncates the file back to that mark.
 * Truncating leaves the file offset alone, hence the seek, without which the next record would
 * follow a gap of zero bytes.
 */
#include "diagnostics/VEDLedgerWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>

#include "Vediriri/Core/VEDLogger.h"
#include "diagnostics/Messages/LDGPBLogEvent.h"
#include "platform/foundation/FileManager.h"

namespace {

std::string parentDirectory(const std::string& path) {
    const auto slash = path.rfind('/');
    // "events" gives ".", "/events" gives "/" and "/a/events" gives "/a".
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

VEDLedgerWriter::VEDLedgerWriter(const std::string& path) {
    foundation::Error error;
    if (!foundation::FileManager::createDirectoryAtPath(parentDirectory(path), true, &error)) {
        VEDLogError(kVEDLoggerCore, "I-COR000015", "Failed to create directory: %@", error);
    }
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) {
        // Read before logging, since the calls made there may change errno.
        const int code = errno;
        fd_ = -1;
        VEDLogError(kVEDLoggerCore, "I-COR000016", "Failed to create %@, error (%d)", path, code);
    }
}

VEDLedgerWriter::~VEDLedgerWriter() { close(); }

void VEDLedgerWriter::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

bool VEDLedgerWriter::writeAll(const uint8_t* bytes, size_t size) {
    if (size == 0) return true;
    ssize_t written;
    do {
        // Repeated only when a signal interrupted the call before a byte went out; a short count
        // is not continued but counts as failure.
        written = ::write(fd_, bytes, size);
    } while (written < 0 && errno == EINTR);
    return written == ssize_t(size);
}

bool VEDLedgerWriter::writeLogEvent(const std::shared_ptr<LDGPBLogEvent>& event) {
    if (fd_ < 0) return false;
    foundation::Data payload;
    if (event) {
        if (auto encoded = event->protoBuffer()) payload = std::move(*encoded);
    }
    if (payload.size() > std::numeric_limits<uint32_t>::max()) return false;

    // The length prefix and the event go out in one write, so that a process ending
    // between two writes cannot leave a prefix without its event.
    foundation::Data record;
    record.reserve(5 + payload.size());
    for (auto length = uint32_t(payload.size());; length >>= 7) {
        if (length < 0x80) {
            record.push_back(uint8_t(length));
            break;
        }
        // A length of 300 goes out as 0xAC (its low seven bits, 0x2C, plus the continuation bit)
        // and then 0x02 (300 >> 7).
        record.push_back(uint8_t(length & 0x7F) | 0x80);
    }
    record.insert(record.end(), payload.begin(), payload.end());

    if (writeAll(record.data(), record.size())) {
        numBytes_ += record.size();
        return true;
    }
    // Cut a partly written record off again: an upload must never carry a broken record.
    if (::ftruncate(fd_, off_t(numBytes_)) == 0) ::lseek(fd_, off_t(numBytes_), SEEK_SET);
    return false;
}
