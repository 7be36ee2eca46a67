#pragma once
// DAVIntakeLogResync: where the reading of an intake log file goes on past bytes that cannot be
// read (DAVIntakeLogReader.h says when): the next record that is surely one. Pure but for the
// reads of the source it is given (`Source` reads as foundation::RegularFile::readSomeAt does); any
// thread. Errors: a read that fails marks its sector unreadable; nothing is thrown.

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "measurement/engine/DAVIntakeLog.h"
#include "measurement/engine/DAVIntakeLogFormat.h"
#include "measurement/engine/DAVIntakeRecord.h"

namespace DAVIntakeLogResync {

// A disk fails reads a sector at a time: a stretch whose read fails is read again in pieces of
// this size, aligned on it, to find where its readable bytes end.
inline constexpr uint64_t kSectorBytes = 512;

// The bytes of a file from a sector on, read a sector at a time and once each, for the search
// past bytes that cannot be read: no read is tried again (what is found is read again, with its
// tries, once the reading goes on at it), and a sector whose read fails holds no bytes.
template <class Source>
class SectorWindow {
public:
    static constexpr uint64_t kKeptBytes = 1024 * 1024;

    SectorWindow(const Source& source, uint64_t size, uint64_t from)
        : source_(source), size_(size), base_(from / kSectorBytes * kSectorBytes) {}
    // The `count` bytes at `at` (no earlier than the last asked for, less kKeptBytes), where every
    // sector they lie in reads; nothing otherwise.
    std::optional<std::string_view> bytesAt(uint64_t at, uint64_t count) {
        forgetBefore(at);
        while (!ended() && base_ + bytes_.size() < at + count) readSector();
        if (at < base_ || at + count > base_ + bytes_.size()) return std::nullopt;
        for (uint64_t sector = (at - base_) / kSectorBytes; sector * kSectorBytes < at + count - base_; ++sector) {
            if (!readable_[size_t(sector)]) return std::nullopt;
        }
        return std::string_view(bytes_).substr(size_t(at - base_), size_t(count));
    }
    // Whether the file ends before `at`: nothing there can be read.
    bool endsBefore(uint64_t at) const { return ended() && at > base_ + bytes_.size(); }
    // The first byte past the last sector of the `count` bytes at `at` whose read failed; `at`
    // where none did.
    uint64_t pastFailedSectors(uint64_t at, uint64_t count) const {
        uint64_t past = at;
        for (uint64_t sector = (at - base_) / kSectorBytes;
             sector < readable_.size() && sector * kSectorBytes < at + count - base_; ++sector) {
            if (!readable_[size_t(sector)]) past = base_ + (sector + 1) * kSectorBytes;
        }
        return past;
    }

private:
    bool ended() const { return end_ || base_ + bytes_.size() >= size_; }
    void readSector() {
        const uint64_t at = base_ + bytes_.size();
        char sector[kSectorBytes] = {};
        const ssize_t got = source_.readSomeAt(at, sector, size_t(std::min<uint64_t>(kSectorBytes, size_ - at)));
        if (got == 0) {
            end_ = true;
            return;
        }
        bytes_.append(sector, got < 0 ? kSectorBytes : size_t(got));
        readable_.push_back(got > 0);
        if (got > 0 && size_t(got) < kSectorBytes) end_ = true;  // a short read: the end of the file
    }
    void forgetBefore(uint64_t at) {
        if (at < base_ + 2 * kKeptBytes) return;
        const uint64_t sectors = (at - kKeptBytes - base_) / kSectorBytes;
        bytes_.erase(0, size_t(sectors * kSectorBytes));
        readable_.erase(readable_.begin(), readable_.begin() + ptrdiff_t(sectors));
        base_ += sectors * kSectorBytes;
    }

    const Source& source_;
    const uint64_t size_;
    uint64_t base_;  // the offset of bytes_'s first byte, a sector's
    std::string bytes_;
    std::vector<bool> readable_;  // for each sector of bytes_
    bool end_ = false;
};

// Where a record begins past bytes that cannot be read, and its number.
struct RecordPast {
    uint64_t at;
    uint32_t number;
};

// The first record past the sector of `unreadableFrom` whose frame and check hold, whose payload
// is a record this engine wrote (DAVDecodeIntakeRecord), and, in a file of numbered records where
// the number of the last one read (ending at `lastEnd`) is known, whose number follows it by as
// many records as the bytes between could hold, one at least: so that no bytes within a record (an
// event's data may hold any bytes) are taken for one. Nothing where none is there up to the end.
template <class Source>
std::optional<RecordPast> findRecordPast(const Source& source, uint64_t size, uint64_t lastEnd, uint64_t unreadableFrom,
                                         bool numbered, std::optional<uint32_t> lastNumber) {
    using namespace DAVIntakeLogFormat;
    const uint64_t frame = recordFrameBytes(numbered);
    const size_t numberBytes = numbered ? 4 : 0;
    SectorWindow window(source, size, unreadableFrom);
    for (uint64_t at = (unreadableFrom / kSectorBytes + 1) * kSectorBytes; !window.endsBefore(at + frame); ++at) {
        const auto head = window.bytesAt(at, frame);
        if (!head) {
            at = std::max(at, window.pastFailedSectors(at, frame) - 1);  // the next try: past a failed sector
            continue;
        }
        const uint32_t length = getLittleEndian<uint32_t>(*head, 0);
        const uint32_t checksum = getLittleEndian<uint32_t>(*head, 4);
        const uint32_t number = numbered ? getLittleEndian<uint32_t>(*head, kChecksumEnd) : 0;
        const uint8_t kind = uint8_t((*head)[frame - 1]);
        if (length > DAVIntakeLog::kMostRecordBytes || !isKnownRecordKind(kind)) continue;
        if (numbered && lastNumber) {
            const uint32_t between = number - *lastNumber - 1;
            if (between == 0 || between > (at - lastEnd) / frame) continue;
        }
        const auto checked = window.bytesAt(at + kChecksumEnd, numberBytes + 1 + length);
        if (!checked || logChecksum(*checked) != checksum ||
            !DAVDecodeIntakeRecord(DAVIntakeRecordKind(kind), checked->substr(numberBytes + 1))) {
            continue;
        }
        return RecordPast{at, number};
    }
    return std::nullopt;
}

}  // namespace DAVIntakeLogResync
