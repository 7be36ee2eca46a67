#include "measurement/engine/DAVIntakeLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "measurement/engine/DAVWipeout.h"
#include "measurement/foundation/DAVFilePaths.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/RegularFile.h"
#include "platform/time/Clock.h"

namespace {

namespace fs = std::filesystem;

constexpr char kLogMagic[8] = {'D', 'A', 'V', 'I', 'N', 'T', 'K', '2'};
constexpr char kOlderLogMagic[8] = {'D', 'A', 'V', 'I', 'N', 'T', 'K', '1'};
constexpr size_t kIdentityBytes = 16;
constexpr size_t kHeaderBytes = sizeof kLogMagic + 8 + 8 + 8 + kIdentityBytes + 4;
// The older header up to its root folder's length.
constexpr size_t kOlderHeaderFixedBytes = sizeof kOlderLogMagic + 8 + 8 + 4;
// No root folder is longer; a length past it is damage.
constexpr uint32_t kMostRootBytes = 64 * 1024;
constexpr char kFilePrefix[] = "intake-";
constexpr char kFileSuffix[] = ".log";
constexpr char kIdentityFileName[] = "intake-container.id";
constexpr char kWipeOutMarkFileName[] = "intake-wipe.mark";

template <class T>
void putLittleEndian(std::string& out, T value) {
    char bytes[sizeof(T)];
    std::memcpy(bytes, &value, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) std::reverse(bytes, bytes + sizeof(T));
    out.append(bytes, sizeof(T));
}

template <class T>
T getLittleEndian(std::string_view bytes, size_t at) {
    char copy[sizeof(T)];
    std::memcpy(copy, bytes.data() + at, sizeof(T));
    if constexpr (std::endian::native == std::endian::big) std::reverse(copy, copy + sizeof(T));
    T value;
    std::memcpy(&value, copy, sizeof(T));
    return value;
}

uint32_t logChecksum(std::string_view bytes, uint32_t start = 0) {
    uLong sum = start ? start : crc32(0L, Z_NULL, 0);
    // zlib takes lengths as uInt: feed large inputs in pieces.
    while (!bytes.empty()) {
        const size_t piece = std::min<size_t>(bytes.size(), 1u << 30);
        sum = crc32(sum, reinterpret_cast<const Bytef*>(bytes.data()), uInt(piece));
        bytes.remove_prefix(piece);
    }
    return uint32_t(sum);
}

std::string headerBytes(uint64_t generation, uint64_t floor, uint64_t count, std::string_view identity) {
    std::string out(kLogMagic, sizeof kLogMagic);
    putLittleEndian(out, generation);
    putLittleEndian(out, floor);
    putLittleEndian(out, count);
    out.append(identity);
    putLittleEndian(out, logChecksum(out));
    return out;
}

bool isKnownRecordKind(uint8_t kind) {
    return kind == uint8_t(DAVIntakeRecordKind::Event) || kind == uint8_t(DAVIntakeRecordKind::UserProperty) ||
           kind == uint8_t(DAVIntakeRecordKind::Reset);
}

// Writes all of `bytes` at `offset`, through short writes; false on an error.
bool writeAllAt(int fd, std::string_view bytes, uint64_t offset) {
    while (!bytes.empty()) {
        const ssize_t written = pwrite(fd, bytes.data(), bytes.size(), off_t(offset));
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes.remove_prefix(size_t(written));
        offset += uint64_t(written);
    }
    return true;
}

// Reads a file forward through a buffer of its own: a run of small records costs one read(2)
// per chunk, not two per record.
class ForwardReader {
public:
    static constexpr size_t kChunkBytes = 64 * 1024;

    ForwardReader(int fd, uint64_t offset) : fd_(fd), offset_(offset) {}
    // The `size` bytes at `at` (no earlier than the last asked for); nothing past the end of the
    // file or on an error. Valid until the next call.
    std::optional<std::string_view> bytesAt(uint64_t at, size_t size) {
        if (at < offset_) return std::nullopt;
        const uint64_t skip = at - offset_;
        if (skip + size <= buffer_.size()) return std::string_view(buffer_).substr(size_t(skip), size);
        buffer_.erase(0, size_t(std::min<uint64_t>(skip, buffer_.size())));
        offset_ = at;
        size_t have = buffer_.size();
        buffer_.resize(std::max(size, kChunkBytes));
        while (have < buffer_.size()) {
            const ssize_t got = pread(fd_, buffer_.data() + have, buffer_.size() - have, off_t(offset_ + have));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            have += size_t(got);
        }
        buffer_.resize(have);
        if (have < size) return std::nullopt;
        return std::string_view(buffer_).substr(0, size);
    }

private:
    const int fd_;
    uint64_t offset_;  // of the buffer's first byte in the file
    std::string buffer_;
};

// The bytes a scan reads: a file's through a ForwardReader, or memory's.
class FileBytes {
public:
    // The file's first `size` bytes, read forward from `from` on.
    FileBytes(int fd, uint64_t size, uint64_t from = 0) : fd_(fd), reader_(fd, from), size_(size) {}
    uint64_t size() const { return size_; }
    std::optional<std::string_view> bytesAt(uint64_t at, size_t size) { return reader_.bytesAt(at, size); }
    // Whether the bytes from `at` to the end are all zeros; read through a reader of its own, so
    // that the scan's reader can still go on from where it is.
    bool onlyZerosFrom(uint64_t at) const {
        ForwardReader zeros(fd_, at);
        for (; at < size_; at += ForwardReader::kChunkBytes) {
            const auto chunk = zeros.bytesAt(at, size_t(std::min<uint64_t>(size_ - at, ForwardReader::kChunkBytes)));
            if (!chunk || chunk->find_first_not_of('\0') != std::string_view::npos) return false;
        }
        return true;
    }

private:
    const int fd_;
    ForwardReader reader_;
    const uint64_t size_;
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

private:
    const std::string_view bytes_;
};

// Reads the header into `contents`: hasHeader for the owner's, foreign for another's.
template <class Bytes>
void scanHeader(Bytes& bytes, const DAVIntakeLog::Owner& owner, DAVIntakeLog::Contents& contents) {
    const auto magic = bytes.bytesAt(0, sizeof kLogMagic);
    if (!magic) return;
    if (std::memcmp(magic->data(), kLogMagic, sizeof kLogMagic) == 0) {
        const auto header = bytes.bytesAt(0, kHeaderBytes);
        if (!header ||
            getLittleEndian<uint32_t>(*header, kHeaderBytes - 4) != logChecksum(header->substr(0, kHeaderBytes - 4))) {
            return;
        }
        contents.generation = getLittleEndian<uint64_t>(*header, 8);
        contents.floor = getLittleEndian<uint64_t>(*header, 16);
        contents.recordsKept = getLittleEndian<uint64_t>(*header, 24);
        contents.headerSize = kHeaderBytes;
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
// right) and where the next one begins.
struct FramedRecord {
    bool good;
    uint64_t next;
    DAVIntakeRecordKind kind;
    std::string_view payload;  // valid until the next read of the bytes
};

// The record at `at`; nothing where no record frames (a torn tail, a length no record has).
template <class Bytes>
std::optional<FramedRecord> frameAt(Bytes& bytes, uint64_t at) {
    if (at >= bytes.size()) return std::nullopt;
    const uint64_t left = bytes.size() - at;
    const auto head = bytes.bytesAt(at, DAVIntakeLog::kRecordHeaderBytes);
    // Read at once: the next read may move the bytes the view shows.
    const uint32_t length = head ? getLittleEndian<uint32_t>(*head, 0) : 0;
    const uint32_t checksum = head ? getLittleEndian<uint32_t>(*head, 4) : 0;
    const bool framed = head && left >= DAVIntakeLog::kRecordHeaderBytes && length <= DAVIntakeLog::kMostRecordBytes &&
                        left - DAVIntakeLog::kRecordHeaderBytes >= length;
    const auto kindAndPayload = framed ? bytes.bytesAt(at + 8, size_t(length) + 1) : std::nullopt;
    if (!kindAndPayload) return std::nullopt;
    const uint8_t kind = uint8_t((*kindAndPayload)[0]);
    return FramedRecord{isKnownRecordKind(kind) && checksum == logChecksum(*kindAndPayload),
                        at + DAVIntakeLog::kRecordHeaderBytes + length, DAVIntakeRecordKind(kind),
                        kindAndPayload->substr(1)};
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

private:
    // The record at at_, moving past it; nothing at the end or where nothing more frames. A
    // record that frames but is not good marks the damage.
    std::optional<DAVIntakeLog::Record> frame() {
        while (at_ < bytes_.size()) {
            const auto record = frameAt(bytes_, at_);
            if ((!record || !record->good) && passOverSettledDamage()) continue;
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
            return DAVIntakeLog::Record{
                record->kind, std::string(record->payload), {contents_.generation, record->next}};
        }
        return std::nullopt;
    }
    // Damage that begins before the settled point, which lies within the file: the reading goes
    // on from that point, a record's end the writing process settled, as the header comment of
    // DAVIntakeLog.h says.
    bool passOverSettledDamage() {
        if (damaged_ || contents_.foreign || at_ >= settledAt_ || settledAt_ > bytes_.size()) return false;
        contents_.passedOverDamage = true;
        contents_.goodEnd = settledAt_;
        at_ = settledAt_;
        return true;
    }

    Bytes& bytes_;
    DAVIntakeLog::Contents& contents_;
    uint64_t at_;
    const uint64_t settledAt_;  // the floor, or the position the database holds in the file
    bool damaged_ = false;
    bool ended_ = false;
};

// The container's identity, read from its file, or made and written there when there is none
// (or a regular file of another size, or all zeros, which no identity is: `madeAnew` says so).
// Nothing, with the reason, when the file is there but cannot be read: a new identity would
// make every earlier file read as another container's, and they would go.
std::optional<std::string> containerIdentity(const std::string& folder, bool* madeAnew, std::string* error) {
    const std::string path = (fs::path(folder) / kIdentityFileName).string();
    const auto file = foundation::RegularFile::open(path);
    if (file.isOpen() && file.size() == kIdentityBytes) {
        std::string identity(kIdentityBytes, '\0');
        errno = 0;
        if (!file.readAt(0, identity.data(), identity.size())) {
            if (error) *error = "cannot read " + path + ": " + (errno ? std::strerror(errno) : "cut short");
            return std::nullopt;
        }
        // All zeros is what a zeroed sector or tool leaves, never an identity that was made.
        if (identity != std::string(kIdentityBytes, '\0')) return identity;
    } else if (!file.isOpen() && file.refusal() != foundation::RegularFile::Refusal::Missing) {
        if (error) *error = "cannot read " + path + ": " + file.error();
        return std::nullopt;
    }
    std::random_device random;
    std::string identity;
    while (identity.size() < kIdentityBytes) putLittleEndian(identity, uint32_t(random()));
    foundation::Error failure;
    if (!foundation::FileManager::writeAtomically(path, identity, &failure, 0600)) {
        if (error) *error = "cannot write " + path + ": " + failure.localizedDescription();
        return std::nullopt;
    }
    *madeAnew = true;
    return identity;
}

// The mark of a wipe-out under way; nothing when there is no such mark (or no readable one: the
// wipe-out then keeps nothing, as before marks were kept).
std::optional<DAVIntakeLog::WipeOutMark> readWipeOutMark(const std::string& folder) {
    const auto file = foundation::RegularFile::open((fs::path(folder) / kWipeOutMarkFileName).string());
    if (!file.isOpen() || file.size() > sizeof(uint64_t) + 2 * DAVIntakeLog::kMostAppIDBytes + 1) return std::nullopt;
    std::string bytes(size_t(file.size()), '\0');
    if (!file.readAt(0, bytes.data(), bytes.size())) return std::nullopt;
    return DAVIntakeLog::parseWipeOutMark(bytes);
}

// One more than `above` (the highest number a file or a mark holds), or the clock's, whichever
// is higher; `above` itself where nothing is above it.
uint64_t nextLogGeneration(uint64_t above) {
    const double seconds = foundation::Clock::current()->now();
    const auto clock = seconds > 0 ? uint64_t(std::min(seconds * 1e9, 1.8e19)) : 0;
    return std::max(clock, above == UINT64_MAX ? above : above + 1);
}

std::string logFileName(uint64_t generation) { return kFilePrefix + std::to_string(generation) + kFileSuffix; }

fs::path logFolder(const std::string& containerRoot) {
    return fs::path(containerRoot) / "Library" / "Application Support" / "Vazuru" / "Measurement";
}

// The log files in the folder, by the generation their names say, in order.
std::vector<std::pair<uint64_t, std::string>> logFilesIn(const fs::path& folder) {
    std::vector<std::pair<uint64_t, std::string>> found;
    std::error_code failure;
    for (fs::directory_iterator entry(folder, failure), end; !failure && entry != end; entry.increment(failure)) {
        auto generation = DAVIntakeLogGeneration(entry->path().filename().string());
        if (generation) found.emplace_back(*generation, entry->path().string());
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Removes the files; false, with the first reason, when one stays.
bool removeFiles(const std::vector<std::string>& paths, std::string* error) {
    bool removed = true;
    for (const auto& path : paths) {
        if (::unlink(path.c_str()) == 0 || errno == ENOENT) continue;
        if (removed && error) *error = "cannot remove " + path + ": " + std::strerror(errno);
        removed = false;
    }
    return removed;
}

}  // namespace

// The live file's descriptor, closed once neither the log nor a reader holds it: a reader reads
// through it after the log moved on to a new file, and after the file's name went.
struct DAVIntakeLog::OpenFile {
    explicit OpenFile(int descriptor) : fd(descriptor) {}
    ~OpenFile() { ::close(fd); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    const int fd;
};

std::optional<DAVIntakeLog::WipeOutMark> DAVIntakeLog::parseWipeOutMark(std::string_view bytes) {
    if (bytes.size() < sizeof(uint64_t)) return std::nullopt;
    WipeOutMark mark{getLittleEndian<uint64_t>(bytes, 0), std::nullopt};
    if (bytes.size() == sizeof(uint64_t)) return mark;  // as earlier versions wrote it: no app IDs
    const std::string_view text = bytes.substr(sizeof(uint64_t));
    const size_t newline = text.find('\n');
    if (newline == std::string_view::npos) return std::nullopt;
    const std::string_view doz = text.substr(0, newline), diRud = text.substr(newline + 1);
    auto isAppID = [](std::string_view id) {
        return id.size() <= kMostAppIDBytes &&
               std::all_of(id.begin(), id.end(), [](char c) { return c > ' ' && c < 0x7f; });
    };
    if (!isAppID(doz) || !isAppID(diRud)) return std::nullopt;
    mark.appIDs = AppIDs{std::string(doz), std::string(diRud)};
    return mark;
}

std::string DAVIntakeLog::wipeOutMarkBytes(const WipeOutMark& mark) {
    std::string bytes;
    putLittleEndian(bytes, mark.generation);
    if (mark.appIDs) bytes += mark.appIDs->fromDOZ + "\n" + mark.appIDs->fromDiRud;
    return bytes;
}

std::optional<uint64_t> DAVIntakeLogGeneration(std::string_view name) {
    const std::string_view prefix = kFilePrefix, suffix = kFileSuffix;
    if (name.size() <= prefix.size() + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
        return std::nullopt;
    }
    const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.size() > 20 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    uint64_t generation = 0;
    for (char digit : digits) {
        const uint64_t next = generation * 10 + uint64_t(digit - '0');
        if (next / 10 != generation) return std::nullopt;  // past 64 bits
        generation = next;
    }
    return generation;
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
    explicit Scan(foundation::RegularFile opened) : file(std::move(opened)), bytes(file.descriptor(), file.size()) {}
    const foundation::RegularFile file;
    FileBytes bytes;
    std::optional<RecordScan<FileBytes>> records;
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
    return std::unique_ptr<EarlierFile>(new EarlierFile(std::move(file), owner, settled));
}

DAVIntakeLog::EarlierFile::EarlierFile(foundation::RegularFile file, const Owner& owner, Position settled)
    : scan_(std::make_unique<Scan>(std::move(file))) {
    scanHeader(scan_->bytes, owner, contents_);
    scan_->records.emplace(scan_->bytes, contents_, settled);
}

DAVIntakeLog::EarlierFile::~EarlierFile() = default;

std::vector<DAVIntakeLog::Record> DAVIntakeLog::EarlierFile::next(size_t most) {
    std::vector<Record> records;
    while (records.size() < most) {
        auto record = scan_->records->next();
        if (!record) break;
        records.push_back(std::move(*record));
    }
    return records;
}

bool DAVIntakeLog::canHold(Position position) {
    constexpr uint64_t kSigned = uint64_t(1) << 63;
    if (position == Position{}) return true;
    return position.generation != 0 && position.generation < kSigned && position.offset < kSigned &&
           position.offset >= kOlderHeaderFixedBytes + 4;
}

std::shared_ptr<DAVIntakeLog> DAVIntakeLog::open(const std::string& containerRoot, std::string* error) {
    auto lock = foundation::ContainerLock::acquire(containerRoot, error);
    if (!lock) return nullptr;
    const fs::path folder = logFolder(lock->root());
    std::error_code failure;
    fs::create_directories(folder, failure);
    bool identityMadeAnew = false;
    auto identity = containerIdentity(folder.string(), &identityMadeAnew, error);
    if (!identity) return nullptr;
    Owner owner{std::move(*identity), lock->root()};
    std::shared_ptr<DAVIntakeLog> log(new DAVIntakeLog(std::move(lock), folder.string(), std::move(owner)));
    auto found = logFilesIn(folder);
    for (auto& [generation, path] : found) {
        // A file numbered above a position whose rename failed is of its header's number.
        uint64_t numbered = generation;
        auto file = EarlierFile::open(path, log->owner_, {}, nullptr, nullptr);
        if (file && file->contents().hasHeader) numbered = std::max(numbered, file->contents().generation);
        log->highestEarlier_ = std::max(log->highestEarlier_.value_or(0), numbered);
        log->earlierFiles_.push_back(std::move(path));
    }
    log->identityLost_ = identityMadeAnew && !found.empty();
    dispatch::MutexLock guard(log->mutex_);
    log->wipeOutMark_ = readWipeOutMark(log->folder_);
    // Above the headers' numbers too (highestEarlier_): a file whose records read as of its
    // header's number (a rename that failed) must not share it with this one, or a kill would make
    // this one's first records read as taken in. Above every mark's too, whatever the clock says:
    // a wipe-out under way that a later start finishes removes the files below its mark.
    const uint64_t above = std::max(
        {log->highestEarlier_.value_or(0), log->wipeOutMark_ ? log->wipeOutMark_->generation : 0,
         DAVWipeoutMarkedLogsBelow((folder / (std::string(kDAVDatabaseFileName) + kDAVWipeoutMarkSuffix)).string())
             .value_or(0)});
    if (!log->startFile(nextLogGeneration(above), error)) return nullptr;
    log->firstGeneration_ = log->fileGeneration_;
    return log;
}

DAVIntakeLog::DAVIntakeLog(std::shared_ptr<foundation::ContainerLock> lock, std::string folder, Owner owner)
    : lock_(std::move(lock)), folder_(std::move(folder)), owner_(std::move(owner)) {}

DAVIntakeLog::~DAVIntakeLog() = default;

bool DAVIntakeLog::startFile(uint64_t generation, std::string* error) {
    const std::string path = (fs::path(folder_) / logFileName(generation)).string();
    const std::string bytes = headerBytes(generation, 0, 0, owner_.identity);
    // Read back through the same descriptor: the file's name may go while the process runs.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || !writeAllAt(fd, bytes, 0)) {
        if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
        if (fd >= 0) {
            ::close(fd);
            ::unlink(path.c_str());
        }
        return false;
    }
    file_ = std::make_shared<const OpenFile>(fd);
    path_ = path;
    generation_ = fileGeneration_ = generation;
    floor_ = 0;
    count_ = countInHeader_ = 0;
    end_ = bytes.size();
    return true;
}

std::optional<DAVIntakeLog::Position> DAVIntakeLog::append(DAVIntakeRecordKind kind, std::string_view bytes) {
    if (bytes.size() > kMostRecordBytes) return std::nullopt;
    std::string record;
    record.reserve(kRecordHeaderBytes + bytes.size());
    putLittleEndian(record, uint32_t(bytes.size()));
    const char kindByte = char(kind);
    putLittleEndian(record, logChecksum(bytes, logChecksum(std::string_view(&kindByte, 1))));
    record.push_back(kindByte);
    record.append(bytes);
    dispatch::MutexLock guard(mutex_);
    if (!file_ || failingAppends_ || unwrittenMark_) return std::nullopt;
    if (!writeAllAt(file_->fd, record, end_)) {
        // A part written would stand in the way of every later record.
        (void)ftruncate(file_->fd, off_t(end_));
        return std::nullopt;
    }
    end_ += record.size();
    count_ += 1;
    return Position{generation_, end_};
}

void DAVIntakeLog::setFloor(Position position) {
    dispatch::MutexLock guard(mutex_);
    if (!file_ || position.generation != generation_ || position.offset <= floor_) return;
    floor_ = std::min(position.offset, end_);
    (void)writeHeader();
}

bool DAVIntakeLog::discardForWipeOut(const AppIDs& appIDs, bool markedFilesAreTheirs, bool newAppID, std::string* error,
                                     bool* removed) {
    std::vector<std::string> doomed;
    bool marked = false;
    bool dropOtherMark = false;
    {
        dispatch::MutexLock guard(mutex_);
        // Files are told apart by their names, and this one's may lag its header's number (a
        // rename that failed in moveAbove).
        const uint64_t named = DAVIntakeLogGeneration(fs::path(path_).filename().string()).value_or(fileGeneration_);
        const bool keepMarked = wipeOutMark_ && markedFilesAreTheirs;
        const WipeOutMark mark{keepMarked ? std::min(wipeOutMark_->generation, named) : named, appIDs};
        marked = writeWipeOutMark(mark, error);
        dropOtherMark = !marked && wipeOutMark_ && !markedFilesAreTheirs;
        // Under the same hold as the write: no append comes between. A standing mark of these app
        // IDs (kept) names this file already; one of none, or of another app's, does not.
        if (!marked && newAppID && !(keepMarked && wipeOutMark_->appIDs)) unwrittenMark_ = mark;
        // Unmarked, the old app's files go all the same: a kill before the identity is kept then
        // costs this process's calls, never the old app's data.
        for (const auto& file : earlierFiles_) {
            if (DAVIntakeLogGeneration(fs::path(file).filename().string()).value_or(0) < mark.generation) {
                doomed.push_back(file);
            }
        }
    }
    std::string removalError;
    const bool allRemoved = removeFiles(doomed, &removalError);
    if (removed) *removed = allRemoved;
    if (!allRemoved && marked && error) *error = removalError;
    if (dropOtherMark && allRemoved) {
        // Its files went: left, it would take this process's for theirs at the next start.
        dispatch::MutexLock guard(mutex_);
        (void)::unlink((fs::path(folder_) / kWipeOutMarkFileName).string().c_str());
        wipeOutMark_.reset();
    }
    return marked;
}

bool DAVIntakeLog::markWipeOutAgain() {
    dispatch::MutexLock guard(mutex_);
    if (!unwrittenMark_) return true;
    if (!writeWipeOutMark(*unwrittenMark_, nullptr)) return false;
    unwrittenMark_.reset();
    return true;
}

bool DAVIntakeLog::writeWipeOutMark(const WipeOutMark& mark, std::string* error) {
    foundation::Error failure;
    const std::string path = (fs::path(folder_) / kWipeOutMarkFileName).string();
    if (!foundation::FileManager::writeAtomically(path, wipeOutMarkBytes(mark), &failure, 0600)) {
        if (error) *error = "cannot write " + path + ": " + failure.localizedDescription();
        return false;
    }
    wipeOutMark_ = mark;
    return true;
}

uint64_t DAVIntakeLog::namedGeneration() const {
    dispatch::MutexLock guard(mutex_);
    // Its name may lag its header's number (a rename that failed in moveAbove).
    return DAVIntakeLogGeneration(fs::path(path_).filename().string()).value_or(fileGeneration_);
}

bool DAVIntakeLog::removeEarlierFiles(const std::string& containerRoot, uint64_t generation,
                                      std::optional<uint64_t> except, std::string* error) {
    auto lock = foundation::ContainerLock::acquire(containerRoot, error);
    if (!lock) return false;
    std::vector<std::string> doomed;
    for (auto& [named, path] : logFilesIn(logFolder(lock->root()))) {
        if (named < generation && named != except) doomed.push_back(std::move(path));
    }
    return removeFiles(doomed, error);
}

std::optional<uint64_t> DAVIntakeLog::generationAboveFiles(const std::string& containerRoot) {
    auto lock = foundation::ContainerLock::acquire(containerRoot);
    if (!lock) return std::nullopt;
    const auto found = logFilesIn(logFolder(lock->root()));
    if (found.empty()) return 1;
    return found.back().first == UINT64_MAX ? UINT64_MAX : found.back().first + 1;
}

std::vector<std::string> DAVIntakeLog::filesFrom(const std::string& containerRoot, uint64_t generation,
                                                 std::optional<uint64_t> except) {
    std::vector<std::string> files;
    for (auto& [named, path] : logFilesIn(logFolder(containerRoot))) {
        if (named >= generation && named != except) files.push_back(std::move(path));
    }
    return files;
}

std::optional<DAVIntakeLog::WipeOutMark> DAVIntakeLog::wipeOutMark(const std::string& containerRoot) {
    return readWipeOutMark(logFolder(containerRoot).string());
}

void DAVIntakeLog::removeWipeOutMark(const std::string& containerRoot) {
    (void)::unlink((logFolder(containerRoot) / kWipeOutMarkFileName).string().c_str());
}

void DAVIntakeLog::wipeOutKept() {
    dispatch::MutexLock guard(mutex_);
    // Whatever the file holds, even bytes no mark has: a later wipe-out must keep nothing.
    (void)::unlink((fs::path(folder_) / kWipeOutMarkFileName).string().c_str());
    wipeOutMark_.reset();
    unwrittenMark_.reset();
}

void DAVIntakeLog::keepCount() {
    dispatch::MutexLock guard(mutex_);
    if (file_ && count_ != countInHeader_) (void)writeHeader();
}

bool DAVIntakeLog::writeHeader() {
    // One write of the whole header: a kill leaves the old one or the new one.
    if (!writeAllAt(file_->fd, headerBytes(fileGeneration_, floor_, count_, owner_.identity), 0)) return false;
    countInHeader_ = count_;
    return true;
}

void DAVIntakeLog::rotateIfConsumed(Position durable, uint64_t leastBytes) {
    dispatch::MutexLock guard(mutex_);
    if (!file_ || durable != Position{generation_, end_}) return;
    // A file whose name went keeps nothing for the next process: replaced however small it is.
    struct stat status {};
    const bool named = ::fstat(file_->fd, &status) != 0 || status.st_nlink > 0;
    if (end_ - kHeaderBytes < leastBytes && named) return;
    const std::string consumed = path_;
    if (startFile(nextLogGeneration(std::max(generation_, fileGeneration_)), nullptr)) ::unlink(consumed.c_str());
}

bool DAVIntakeLog::moveAbove(uint64_t generation) {
    dispatch::MutexLock guard(mutex_);
    if (!file_ || fileGeneration_ > generation) return true;
    if (generation == UINT64_MAX) return false;  // no file can be numbered above it
    const uint64_t above = nextLogGeneration(generation);
    const std::string path = (fs::path(folder_) / logFileName(above)).string();
    // The header first: a kill before the rename leaves a file whose records read above the
    // position, under its old name, which the next open counts from.
    if (!writeAllAt(file_->fd, headerBytes(above, floor_, count_, owner_.identity), 0)) return false;
    countInHeader_ = count_;
    // From here on the records read as of that number, whatever the rename does: the positions
    // written, and the header's next rewrites, must say so too.
    fileGeneration_ = above;
    if (::rename(path_.c_str(), path.c_str()) != 0) return false;
    path_ = path;
    return true;
}

bool DAVIntakeLog::writerLeftFile(uint64_t generation) const {
    if (highestEarlier_ && *highestEarlier_ >= generation) return true;
    dispatch::MutexLock guard(mutex_);
    return generation >= firstGeneration_ && generation <= fileGeneration_;
}

DAVIntakeLog::Position DAVIntakeLog::storedForm(Position position) const {
    dispatch::MutexLock guard(mutex_);
    if (position.generation == generation_ && generation_ != fileGeneration_) position.generation = fileGeneration_;
    return position;
}

std::vector<DAVIntakeLog::Record> DAVIntakeLog::recordsAfter(Position after, size_t most, Position upTo) const {
    std::shared_ptr<const OpenFile> open;
    Position start;
    {
        dispatch::MutexLock guard(mutex_);
        if (!file_ || after.generation > generation_) return {};
        open = file_;
        start = after.generation == generation_ ? after : Position{generation_, kHeaderBytes};
        start.offset = std::max<uint64_t>(start.offset, kHeaderBytes);
    }
    // Through the appender's descriptor, held: reads and appends each name their offset, so the
    // appends go on meanwhile, and neither a rotation nor the file's name gone takes it away.
    // Read as far as the file goes: its end moves with them.
    std::vector<Record> records;
    FileBytes file(open->fd, UINT64_MAX, start.offset);
    uint64_t at = start.offset;
    while (records.size() < most) {
        const auto record = frameAt(file, at);
        if (!record || !record->good || Position{start.generation, record->next} > upTo) break;
        records.push_back({record->kind, std::string(record->payload), {start.generation, record->next}});
        at = record->next;
    }
    return records;
}

void DAVIntakeLog::failAppendsForTesting(bool fail) {
    dispatch::MutexLock guard(mutex_);
    failingAppends_ = fail;
}

DAVIntakeLog::Position DAVIntakeLog::end() const {
    dispatch::MutexLock guard(mutex_);
    return {generation_, end_};
}

namespace {

struct SharedIntakeLog {
    dispatch::Mutex mutex;
    bool opened GUARDED_BY(mutex) = false;
    std::shared_ptr<DAVIntakeLog> log GUARDED_BY(mutex);
};

SharedIntakeLog& sharedIntakeLog() {
    static foundation::NeverDestroyed<SharedIntakeLog> shared;
    return *shared;
}

}  // namespace

std::shared_ptr<DAVIntakeLog> DAVIntakeLog::shared() {
    auto& shared = sharedIntakeLog();
    dispatch::MutexLock guard(shared.mutex);
    if (!std::exchange(shared.opened, true)) {
        std::string error;
        shared.log = open(foundation::Container::rootPath(), &error);
        if (!shared.log) {
            DAVMeasurementMonitor()->logWithLevel(1, 23200,
                                                  "Intake log unavailable; logged events wait in memory only. Reason",
                                                  foundation::Value(error));
        }
    }
    return shared.log;
}

void DAVIntakeLog::resetSharedForTesting() {
    auto& shared = sharedIntakeLog();
    std::shared_ptr<DAVIntakeLog> closed;
    dispatch::MutexLock guard(shared.mutex);
    shared.opened = false;
    closed = std::move(shared.log);
}
