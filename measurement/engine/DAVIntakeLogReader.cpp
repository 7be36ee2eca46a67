#include "measurement/engine/DAVIntakeLogReader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "measurement/engine/DAVIntakeLogFormat.h"
#include "measurement/engine/DAVIntakeLogResync.h"
#include "platform/foundation/ReadAgain.h"
#include "platform/foundation/RegularFile.h"

namespace {

using namespace DAVIntakeLogFormat;
using namespace DAVIntakeLogResync;

// A read that fails is read again before it counts (platform/foundation/ReadAgain.h). The answer
// and errno are the last read's.
template <class Source>
ssize_t readWithTries(const Source& source, uint64_t offset, char* into, size_t size) {
    ssize_t got = -1;
    for (int attempt = 1; got < 0 && attempt <= foundation::kReadTries; ++attempt) {
        foundation::waitBeforeReadTry(attempt);
        got = source.readSomeAt(offset, into, size);
    }
    return got;
}

// The live file's descriptor, which the log holds, read as a foundation::RegularFile is (its test
// seam too, asked with the file's path).
struct DescriptorReads {
    int fd;
    const std::string& path;
    ssize_t readSomeAt(uint64_t offset, void* into, size_t size) const {
        if (const auto fails = foundation::RegularFile::readFailureForTesting().value()) {
            if (const int failure = (*fails)(path, offset, size)) {
                errno = failure;
                return -1;
            }
        }
        for (;;) {
            const ssize_t got = pread(fd, into, size, off_t(offset));
            if (got >= 0 || errno != EINTR) return got;
        }
    }
};

// Reads a file forward through a buffer of its own: a run of small records costs one read(2)
// per chunk, not two per record. `Source` reads as foundation::RegularFile::readSomeAt does.
template <class Source>
class ForwardReader {
public:
    static constexpr size_t kChunkBytes = 64 * 1024;

    ForwardReader(const Source& source, uint64_t offset) : source_(source), offset_(offset) {}
    // The `size` bytes at `at` (no earlier than the last asked for); nothing past the end of the
    // file or on an error (error() then says it, and unreadableFrom() the first byte of the sector
    // whose reads still fail: the bytes before it, within the stretch read, are read). Valid until
    // the next call.
    std::optional<std::string_view> bytesAt(uint64_t at, size_t size) {
        if (at < offset_) return std::nullopt;
        const uint64_t skip = at - offset_;
        if (skip + size <= buffer_.size()) return std::string_view(buffer_).substr(size_t(skip), size);
        buffer_.erase(0, size_t(std::min<uint64_t>(skip, buffer_.size())));
        offset_ = at;
        size_t have = buffer_.size();
        buffer_.resize(std::max(size, kChunkBytes));
        while (have < buffer_.size()) {
            const ssize_t got = readWithTries(source_, offset_ + have, buffer_.data() + have, buffer_.size() - have);
            if (got < 0) {
                const int failure = errno;
                have += readableSectors(offset_ + have, buffer_.data() + have, buffer_.size() - have);
                if (!error_) {
                    error_ = failure;
                    unreadableFrom_ = offset_ + have;
                }
                break;
            }
            if (got == 0) break;
            have += size_t(got);
        }
        buffer_.resize(have);
        if (have < size) return std::nullopt;
        return std::string_view(buffer_).substr(0, size);
    }
    // The system's error of the first read that failed; 0 for none.
    int error() const { return error_; }
    // Where the reads of that one fail: the first byte of the first sector that cannot be read.
    uint64_t unreadableFrom() const { return unreadableFrom_; }
    // A read that failed before `at`, whose bytes are no longer wanted, is forgotten.
    void forgetErrorBefore(uint64_t at) {
        if (error_ && unreadableFrom_ < at) error_ = 0, unreadableFrom_ = 0;
    }

private:
    // After a read of the stretch at `from` failed: its bytes read a sector at a time (each read
    // again before it counts), up to the first that still fails or the end. Answers how many.
    size_t readableSectors(uint64_t from, char* into, size_t size) {
        size_t have = 0;
        while (have < size) {
            const uint64_t at = from + have;
            const size_t piece = size_t(std::min<uint64_t>(size - have, kSectorBytes - at % kSectorBytes));
            const ssize_t got = readWithTries(source_, at, into + have, piece);
            if (got <= 0) break;
            have += size_t(got);
        }
        return have;
    }

    const Source& source_;
    uint64_t offset_;  // of the buffer's first byte in the file
    std::string buffer_;
    int error_ = 0;
    uint64_t unreadableFrom_ = 0;
};

// The bytes a scan reads: a file's through a ForwardReader, or memory's.
template <class Source>
class FileBytes {
public:
    // The file's first `size` bytes, read forward from `from` on.
    FileBytes(const Source& source, uint64_t size, uint64_t from = 0)
        : source_(source), reader_(source, from), size_(size) {}
    uint64_t size() const { return size_; }
    std::optional<std::string_view> bytesAt(uint64_t at, size_t size) { return reader_.bytesAt(at, size); }
    const Source& source() const { return source_; }
    // The system's error of a read that failed (the scan's, else the zeros' check's); 0 for none.
    int error() const { return reader_.error() ? reader_.error() : zerosError_; }
    // The first byte of the sector whose reads fail (error()).
    uint64_t unreadableFrom() const { return reader_.error() ? reader_.unreadableFrom() : zerosUnreadableFrom_; }
    // The scan passed over what lies before `at`: a read of it that failed no longer counts.
    void forgetErrorBefore(uint64_t at) { reader_.forgetErrorBefore(at); }
    // Whether the bytes from `at` to the end are all zeros; read through a reader of its own, so
    // that the scan's reader can still go on from where it is. A read that fails answers false,
    // and error() says it; so does one that failed before (what lies past it is not known).
    bool onlyZerosFrom(uint64_t at) {
        if (error()) return false;
        ForwardReader zeros(source_, at);
        for (; at < size_; at += ForwardReader<Source>::kChunkBytes) {
            const auto chunk =
                zeros.bytesAt(at, size_t(std::min<uint64_t>(size_ - at, ForwardReader<Source>::kChunkBytes)));
            if (!chunk && zeros.error() && !zerosError_) {
                zerosError_ = zeros.error();
                zerosUnreadableFrom_ = zeros.unreadableFrom();
            }
            if (!chunk || chunk->find_first_not_of('\0') != std::string_view::npos) return false;
        }
        return true;
    }

private:
    const Source& source_;
    ForwardReader<Source> reader_;
    const uint64_t size_;
    int zerosError_ = 0;
    uint64_t zerosUnreadableFrom_ = 0;
};

class MemoryBytes {
public:
    explicit MemoryBytes(std::string_view bytes) : bytes_(bytes) {}
    uint64_t size() const { return bytes_.size(); }
    std::optional<std::string_view> bytesAt(uint64_t at, size_t size) const {
        if (at > bytes_.size() || bytes_.size() - at < size) return std::nullopt;
        return bytes_.substr(size_t(at), size);
    }
    bool onlyZerosFrom(uint64_t at) const {
        return at >= bytes_.size() || bytes_.find_first_not_of('\0', size_t(at)) == std::string_view::npos;
    }
    // Memory's reads never fail.
    int error() const { return 0; }
    uint64_t unreadableFrom() const { return 0; }
    void forgetErrorBefore(uint64_t) {}

private:
    const std::string_view bytes_;
};

// Reads the header into `contents`: hasHeader for the owner's, foreign for another's.
template <class Bytes>
void scanHeader(Bytes& bytes, const DAVIntakeLog::Owner& owner, DAVIntakeLog::Contents& contents) {
    const auto magic = bytes.bytesAt(0, sizeof kLogMagic);
    if (!magic) return;
    const bool numbered = std::memcmp(magic->data(), kLogMagic, sizeof kLogMagic) == 0;
    if (numbered || std::memcmp(magic->data(), kUnnumberedLogMagic, sizeof kUnnumberedLogMagic) == 0) {
        const auto header = bytes.bytesAt(0, kHeaderBytes);
        if (!header ||
            getLittleEndian<uint32_t>(*header, kHeaderBytes - 4) != logChecksum(header->substr(0, kHeaderBytes - 4))) {
            return;
        }
        contents.generation = getLittleEndian<uint64_t>(*header, 8);
        contents.floor = getLittleEndian<uint64_t>(*header, 16);
        contents.recordsKept = getLittleEndian<uint64_t>(*header, 24);
        contents.headerSize = kHeaderBytes;
        contents.numbered = numbered;
        const bool owners = header->substr(32, kIdentityBytes) == owner.identity;
        contents.hasHeader = owners;
        contents.foreign = !owners;
        return;
    }
    if (std::memcmp(magic->data(), kOlderLogMagic, sizeof kOlderLogMagic) != 0) return;
    const auto fixed = bytes.bytesAt(0, kOlderHeaderFixedBytes);
    if (!fixed) return;
    const uint32_t rootBytes = getLittleEndian<uint32_t>(*fixed, kOlderHeaderFixedBytes - 4);
    if (rootBytes > kMostRootBytes) return;
    const size_t size = kOlderHeaderFixedBytes + rootBytes + 4;
    const auto header = bytes.bytesAt(0, size);
    if (!header || getLittleEndian<uint32_t>(*header, size - 4) != logChecksum(header->substr(0, size - 4))) return;
    contents.generation = getLittleEndian<uint64_t>(*header, 8);
    contents.floor = getLittleEndian<uint64_t>(*header, 16);
    contents.headerSize = size;
    const bool owners = header->substr(kOlderHeaderFixedBytes, rootBytes) == owner.root;
    contents.hasHeader = owners;
    contents.foreign = !owners;
}

// A record as its bytes frame it at some offset: whether it is good (a known kind, its checksum
// right), its number (0 in a file of unnumbered records) and where the next one begins.
struct FramedRecord {
    bool good;
    uint64_t next;
    uint32_t number;
    DAVIntakeRecordKind kind;
    std::string_view payload;  // valid until the next read of the bytes
};

// The record at `at`; nothing where no record frames (a torn tail, a length no record has).
template <class Bytes>
std::optional<FramedRecord> frameAt(Bytes& bytes, uint64_t at, bool numbered) {
    if (at >= bytes.size()) return std::nullopt;
    const uint64_t left = bytes.size() - at;
    const uint64_t frame = recordFrameBytes(numbered);
    const auto head = bytes.bytesAt(at, size_t(frame));
    // Read at once: the next read may move the bytes the view shows.
    const uint32_t length = head ? getLittleEndian<uint32_t>(*head, 0) : 0;
    const uint32_t checksum = head ? getLittleEndian<uint32_t>(*head, 4) : 0;
    const bool framed = head && left >= frame && length <= DAVIntakeLog::kMostRecordBytes && left - frame >= length;
    const size_t numberBytes = numbered ? 4 : 0;
    const auto checked = framed ? bytes.bytesAt(at + kChecksumEnd, numberBytes + 1 + length) : std::nullopt;
    if (!checked) return std::nullopt;
    const uint8_t kind = uint8_t((*checked)[numberBytes]);
    return FramedRecord{isKnownRecordKind(kind) && checksum == logChecksum(*checked), at + frame + length,
                        numbered ? getLittleEndian<uint32_t>(*checked, 0) : 0, DAVIntakeRecordKind(kind),
                        checked->substr(numberBytes + 1)};
}

// The records after the header, one at a time, as the header comment of DAVIntakeLog.h says.
template <class Bytes>
class RecordScan {
public:
    RecordScan(Bytes& bytes, DAVIntakeLog::Contents& contents, DAVIntakeLog::Position settled)
        : bytes_(bytes), contents_(contents), at_(contents.headerSize),
          settledAt_(std::max(contents.floor, settled.generation == contents.generation ? settled.offset : 0)) {
        contents_.goodEnd = contents_.headerSize;
        if (!contents_.hasHeader && !contents_.foreign) {
            // Nothing here can be trusted, not even where records would begin.
            contents_.droppedBytes = bytes_.size();
            contents_.droppedRecords = bytes_.size() == 0 ? 0 : 1;
            ended_ = true;
        }
    }
    // The next good record past the floor; nothing at the end or at damage, once what follows
    // was counted. A foreign file's records past the settled point are all counted as dropped:
    // those before the floor were dropped on purpose, and those up to the position the database
    // holds in it (this container's own, its identity lost) were taken in.
    std::optional<DAVIntakeLog::Record> next() {
        while (!ended_) {
            auto record = frame();
            if (!record) break;
            if (damaged_ || contents_.foreign) {
                if (record->end.offset > settledAt_) contents_.droppedRecords += 1;
                continue;
            }
            contents_.goodEnd = record->end.offset;
            contents_.goodRecords += 1;
            if (record->end.offset > contents_.floor) return record;
        }
        ended_ = true;
        return std::nullopt;
    }

    // After next() answered nothing at bytes that cannot be read: the reading goes on at the record
    // found past them, if any.
    bool readOnPastUnreadable() {
        if (!recordPast_) return false;
        const uint64_t at = recordPast_->at;
        contents_.passedUnreadableRecords += contents_.unreadableRecords;
        contents_.passedUncountedUnreadable |= !contents_.unreadableCounted;
        contents_.droppedBytes -= bytes_.size() - at;
        bytes_.forgetErrorBefore(at);
        lastNumber_ = recordPast_->number - 1;  // it follows
        recordPast_.reset();
        at_ = at;
        ended_ = false;
        return true;
    }

private:
    // The record at at_, moving past it; nothing at the end or where nothing more frames. A
    // record that frames but is not good, or whose number does not follow, marks the damage.
    std::optional<DAVIntakeLog::Record> frame() {
        while (at_ < bytes_.size()) {
            auto record = frameAt(bytes_, at_, contents_.numbered);
            if (record && contents_.numbered && lastNumber_ && !damaged_ &&
                record->number != uint32_t(*lastNumber_ + 1))
                record->good = false;
            if ((!record || !record->good) && passOverSettledDamage()) continue;
            if (!record && bytes_.error()) {
                // Reads fail here, read again sector by sector: the file reads as if cut at the
                // first sector that cannot be read, until the reading goes on past it.
                stopAtUnreadable();
                return std::nullopt;
            }
            const bool zeros = (!record || !record->good) && bytes_.onlyZerosFrom(at_);
            if (!record || zeros) {
                // A torn tail, a length no record has, or zeros to the end: nothing past it can
                // be framed. A record a kill cut short is one whose call never returned: bytes,
                // not a lost call. Zeros are what a power loss leaves where the file's new size
                // reached the disk before the bytes appended: calls that returned, how many unknown.
                if (!damaged_ && !contents_.foreign) {
                    (zeros ? contents_.zeroedBytes : contents_.unframedBytes) = bytes_.size() - at_;
                }
                contents_.droppedBytes += bytes_.size() - at_;
                at_ = bytes_.size();
                return std::nullopt;
            }
            const uint64_t start = at_;
            at_ = record->next;
            if (!record->good) {
                // Counted once for the damage; behind it, only what is surely a record.
                if (!damaged_ && !contents_.foreign) contents_.droppedRecords += 1;
                damaged_ = true;
                contents_.droppedBytes += record->next - start;
                continue;
            }
            if (damaged_ || contents_.foreign) contents_.droppedBytes += record->next - start;
            if (!damaged_) lastNumber_ = record->number;
            return DAVIntakeLog::Record{
                record->kind, std::string(record->payload), {contents_.generation, record->next}};
        }
        return std::nullopt;
    }
    // What the bytes from at_ cost, where reads fail within them (DAVIntakeLogReader.h): up to the
    // record found past them, or to the end.
    void stopAtUnreadable() {
        contents_.unreadableFrom = bytes_.unreadableFrom();
        if constexpr (requires { bytes_.source(); }) {
            recordPast_ = findRecordPast(bytes_.source(), bytes_.size(), at_, contents_.unreadableFrom,
                                         contents_.numbered, lastNumber_);
        }
        contents_.recordPastUnreadable = recordPast_.has_value();
        contents_.unreadableBytes = (recordPast_ ? recordPast_->at : bytes_.size()) - at_;
        contents_.unreadableCounted = recordPast_ && contents_.numbered && lastNumber_;
        contents_.unreadableRecords = contents_.unreadableCounted ? recordPast_->number - *lastNumber_ - 1 : 1;
        contents_.droppedBytes += bytes_.size() - at_;
        at_ = bytes_.size();
    }
    // Damage that begins before the settled point, which lies within the file: the reading goes
    // on from that point, a record's end the writing process settled, as the header comment of
    // DAVIntakeLog.h says.
    bool passOverSettledDamage() {
        if (damaged_ || contents_.foreign || at_ >= settledAt_ || settledAt_ > bytes_.size()) return false;
        contents_.passedOverDamage = true;
        contents_.goodEnd = settledAt_;
        at_ = settledAt_;
        lastNumber_.reset();  // the records between were not read
        // Bytes before it that cannot be read were taken in, or counted, all the same.
        bytes_.forgetErrorBefore(settledAt_);
        return true;
    }

    Bytes& bytes_;
    DAVIntakeLog::Contents& contents_;
    uint64_t at_;
    const uint64_t settledAt_;                // the floor, or the position the database holds in the file
    std::optional<uint32_t> lastNumber_ = 0;  // of the last good record read (none yet: 0)
    std::optional<RecordPast> recordPast_;    // where the reading may go on past bytes that cannot be read
    bool damaged_ = false;
    bool ended_ = false;
};

}  // namespace

// The container's identity as the header of the log file at `path` keeps it; nothing where the
// header cannot be read or is of the older format (which keeps the root folder instead).
std::optional<std::string> DAVIntakeLogReader::identityInHeader(const std::string& path) {
    const auto file = foundation::RegularFile::open(path);
    std::string header(kHeaderBytes, '\0');
    if (!file.isOpen() || !file.readAt(0, header.data(), header.size())) return std::nullopt;
    MemoryBytes bytes(header);
    DAVIntakeLog::Contents contents;
    scanHeader(bytes, DAVIntakeLog::Owner(), contents);
    const bool identified = std::memcmp(header.data(), kLogMagic, sizeof kLogMagic) == 0 ||
                            std::memcmp(header.data(), kUnnumberedLogMagic, sizeof kUnnumberedLogMagic) == 0;
    if (!contents.foreign || !identified) return std::nullopt;
    return header.substr(32, kIdentityBytes);
}

std::vector<DAVIntakeLog::Record> DAVIntakeLogReader::liveRecords(int fd, const std::string& path,
                                                                  DAVIntakeLog::Position start, size_t most,
                                                                  DAVIntakeLog::Position upTo) {
    std::vector<DAVIntakeLog::Record> records;
    const DescriptorReads reads{fd, path};
    FileBytes file(reads, UINT64_MAX, start.offset);
    uint64_t at = start.offset;
    std::optional<uint32_t> lastNumber;  // the record before `start` is not read
    bool passed = false;
    while (records.size() < most) {
        const auto record = frameAt(file, at, true);
        if (!record && file.error() && records.empty() && !passed) {
            // Reads fail here: the reading goes on at the first record past them, once per call, so
            // that the caller's count of the records it read tells how many went. The search ends at
            // the file's end as it stands, whatever its reads answer.
            struct stat status {};
            if (::fstat(fd, &status) != 0) break;
            const auto past =
                findRecordPast(reads, uint64_t(status.st_size), at, file.unreadableFrom(), true, lastNumber);
            if (!past) break;
            file.forgetErrorBefore(past->at);
            at = past->at;
            lastNumber = past->number - 1;
            passed = true;
            continue;
        }
        if (!record || !record->good || DAVIntakeLog::Position{start.generation, record->next} > upTo) break;
        records.push_back({record->kind, std::string(record->payload), {start.generation, record->next}});
        lastNumber = record->number;
        at = record->next;
    }
    return records;
}

DAVIntakeLog::Contents DAVIntakeLog::parse(std::string_view bytes, const Owner& owner, Position settled) {
    Contents contents;
    MemoryBytes memory(bytes);
    scanHeader(memory, owner, contents);
    RecordScan scan(memory, contents, settled);
    while (auto record = scan.next()) contents.records.push_back(std::move(*record));
    return contents;
}

struct DAVIntakeLog::EarlierFile::Scan {
    explicit Scan(foundation::RegularFile opened) : file(std::move(opened)), bytes(file, file.size()) {}
    const foundation::RegularFile file;
    FileBytes<foundation::RegularFile> bytes;
    std::optional<RecordScan<FileBytes<foundation::RegularFile>>> records;
};

std::unique_ptr<DAVIntakeLog::EarlierFile> DAVIntakeLog::EarlierFile::open(const std::string& path, const Owner& owner,
                                                                           Position settled, Refusal* refusal,
                                                                           std::string* error) {
    auto file = foundation::RegularFile::open(path);
    if (refusal) *refusal = file.refusal();
    if (!file.isOpen()) {
        if (error) *error = file.error();
        return nullptr;
    }
    // The header's bytes that are there, read first: a read that fails (read again first) would
    // take the file for one without a header, whose calls are counted lost and which goes.
    ForwardReader header(file, 0);
    if (!header.bytesAt(0, size_t(std::min<uint64_t>(file.size(), kHeaderBytes)))) {
        if (refusal) *refusal = Refusal::Unreadable;
        if (error) *error = header.error() ? std::strerror(header.error()) : "cut short";
        return nullptr;
    }
    return std::unique_ptr<EarlierFile>(new EarlierFile(std::move(file), owner, settled));
}

DAVIntakeLog::EarlierFile::EarlierFile(foundation::RegularFile file, const Owner& owner, Position settled)
    : scan_(std::make_unique<Scan>(std::move(file))) {
    scanHeader(scan_->bytes, owner, contents_);
    scan_->records.emplace(scan_->bytes, contents_, settled);
}

DAVIntakeLog::EarlierFile::~EarlierFile() = default;

int DAVIntakeLog::EarlierFile::readError() const { return scan_->bytes.error(); }

std::vector<DAVIntakeLog::Record> DAVIntakeLog::EarlierFile::next(size_t most) {
    std::vector<Record> records;
    while (records.size() < most) {
        auto record = scan_->records->next();
        if (!record) break;
        records.push_back(std::move(*record));
    }
    return records;
}

bool DAVIntakeLog::EarlierFile::readOnPastUnreadable() { return scan_->records->readOnPastUnreadable(); }
