#include "measurement/engine/DAVIntakeLog.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>
#include <system_error>

#include "measurement/engine/DAVIntakeLogFormat.h"
#include "measurement/engine/DAVIntakeLogReader.h"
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

using namespace DAVIntakeLogFormat;

constexpr char kFilePrefix[] = "intake-";
constexpr char kFileSuffix[] = ".log";
constexpr char kIdentityFileName[] = "intake-container.id";
constexpr char kWipeOutMarkFileName[] = "intake-wipe.mark";
constexpr char kInMemoryOnlyMarkFileName[] = "intake-in-memory.mark";

// The header of a file renumbered: the same header with `generation` and `floor` in it, its
// checksum made again. Both formats keep the generation at byte 8 and the floor at byte 16.
std::string renumberedHeader(std::string header, uint64_t generation, uint64_t floor) {
    std::string numbers;
    putLittleEndian(numbers, generation);
    putLittleEndian(numbers, floor);
    header.replace(8, numbers.size(), numbers);
    const size_t checked = header.size() - 4;
    std::string sum;
    putLittleEndian(sum, logChecksum(std::string_view(header).substr(0, checked)));
    header.replace(checked, sum.size(), sum);
    return header;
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

// The container's identity, read from its file, or made and written there when there is none
// (or a regular file of another size, or all zeros, which no identity is: `madeAnew` says so).
// A file whose reads keep failing (ReadAgain.h) is written again, which takes the bad spot out
// of it: with the identity the headers of the earlier logs (`logs`) agree on, else a new one
// (`madeAnew`). Nothing, with the reason, when the file is there but cannot be read for another
// reason (a folder, a pipe or a link of its name, too many open files, no permission): a new
// identity would make every earlier file read as another container's, and they would go; or
// when the identity cannot be written, which leaves the file as it was, as a kill does.
std::optional<std::string> containerIdentity(const std::string& folder, const std::vector<std::string>& logs,
                                             bool* madeAnew, std::string* error) {
    const std::string path = (fs::path(folder) / kIdentityFileName).string();
    const auto file = foundation::RegularFile::open(path);
    std::optional<std::string> kept;  // from the logs' headers
    if (file.isOpen() && file.size() == kIdentityBytes) {
        std::string identity(kIdentityBytes, '\0');
        errno = 0;
        if (!file.readAt(0, identity.data(), identity.size())) {
            if (errno != EIO) {
                if (error) *error = "cannot read " + path + ": " + (errno ? std::strerror(errno) : "cut short");
                return std::nullopt;
            }
            for (const auto& log : logs) {
                const auto found = DAVIntakeLogReader::identityInHeader(log);
                if (!found) continue;
                if (kept && *kept != *found) {
                    kept.reset();  // two containers' files: neither tells which is this one's
                    break;
                }
                kept = found;
            }
        } else if (identity != std::string(kIdentityBytes, '\0')) {
            // All zeros is what a zeroed sector or tool leaves, never an identity that was made.
            return identity;
        }
    } else if (!file.isOpen() && file.refusal() != foundation::RegularFile::Refusal::Missing) {
        if (error) *error = "cannot read " + path + ": " + file.error();
        return std::nullopt;
    }
    std::string identity = kept.value_or(std::string());
    std::random_device random;
    while (identity.size() < kIdentityBytes) putLittleEndian(identity, uint32_t(random()));
    foundation::Error failure;
    if (!foundation::FileManager::writeAtomically(path, identity, &failure, 0600)) {
        if (error) *error = "cannot write " + path + ": " + failure.localizedDescription();
        return std::nullopt;
    }
    *madeAnew = !kept;
    return identity;
}

// The mark of a wipe-out under way; nothing when there is no such mark, or what no mark is (bytes
// no mark holds, a folder or a link of its name: the wipe-out then keeps nothing, as before marks
// were kept). A mark whose reads keep failing (an I/O error, read again first: a bad sector) is one
// whose generation and app IDs are not known: `unreadable`. A file that is there but cannot be read
// for another reason (permissions, too many open files) may be one: false, with the reason.
[[nodiscard]] bool readWipeOutMark(const std::string& folder, std::optional<DAVIntakeLog::WipeOutMark>& mark,
                                   bool& unreadable, std::string* error) {
    mark.reset();
    unreadable = false;
    const std::string path = (fs::path(folder) / kWipeOutMarkFileName).string();
    const auto file = foundation::RegularFile::open(path);
    if (!file.isOpen() && file.refusal() != foundation::RegularFile::Refusal::Unreadable) return true;
    if (!file.isOpen()) {
        // No folder of the logs (none, or a file in its place): no mark either.
        struct stat status {};
        const bool noFolder =
            ::stat(folder.c_str(), &status) != 0 ? errno == ENOENT || errno == ENOTDIR : !S_ISDIR(status.st_mode);
        if (noFolder) return true;
        if (error) *error = "cannot read " + path + ": " + file.error();
        return false;
    }
    if (file.size() > sizeof(uint64_t) + 2 * DAVIntakeLog::kMostAppIDBytes + 1) return true;
    std::string bytes(size_t(file.size()), '\0');
    errno = 0;
    if (!file.readAt(0, bytes.data(), bytes.size())) {
        unreadable = errno == EIO;
        if (unreadable) return true;
        if (error) *error = "cannot read " + path + ": " + (errno ? std::strerror(errno) : "cut short");
        return false;
    }
    mark = DAVIntakeLog::parseWipeOutMark(bytes);
    return true;
}

// Leaves the in-memory mark in the folder of the logs (DAVIntakeLog.h): an empty file, which asks
// no block of a full disk. False where it cannot be made.
bool leaveInMemoryMark(const std::string& folder) {
    const std::string path = (fs::path(folder) / kInMemoryOnlyMarkFileName).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

// The number of a new file: one more than `above` (the highest number a file or a mark holds), or
// the clock's, whichever is higher. The clock's part stops at kMostClockGeneration, whatever it
// says (a clock set past 2262 would otherwise number past what a position can hold); nothing
// where no number below kGenerationLimit is above `above`.
std::optional<uint64_t> nextLogGeneration(uint64_t above) {
    if (above >= DAVIntakeLog::kGenerationLimit - 1) return std::nullopt;
    const double seconds = foundation::Clock::current()->now();
    const double most = double(DAVIntakeLog::kMostClockGeneration);
    const auto clock = seconds > 0 ? uint64_t(std::min(seconds * 1e9, most)) : 0;
    return std::max(clock, above + 1);
}

// The number a file's records are of: its header's, where it has a good one of the owner's
// (a file renumbered, or numbered above a position, whose rename a kill or a failure cut short,
// bears its old name), else its name's.
uint64_t numberOf(const DAVIntakeLog::Contents& contents, uint64_t named) {
    return contents.hasHeader ? contents.generation : named;
}

std::string logFileName(uint64_t generation) { return kFilePrefix + std::to_string(generation) + kFileSuffix; }

fs::path logFolder(const std::string& containerRoot) {
    return fs::path(containerRoot) / "Library" / "Application Support" / "Vazuru" / "Measurement";
}

// The log files in the folder, by the generation their names say, in order (none where there is
// no folder). Nothing, with the reason, when the folder cannot be read to its end: a list cut
// short would leave files out of what is numbered above or removed.
std::optional<std::vector<std::pair<uint64_t, std::string>>> logFilesIn(const fs::path& folder,
                                                                        std::string* error = nullptr) {
    std::vector<std::pair<uint64_t, std::string>> found;
    std::error_code failure;
    for (fs::directory_iterator entry(folder, failure), end; !failure && entry != end; entry.increment(failure)) {
        auto generation = DAVIntakeLogGeneration(entry->path().filename().string());
        if (generation) found.emplace_back(*generation, entry->path().string());
    }
    if (failure && failure != std::errc::no_such_file_or_directory) {
        if (error) *error = "cannot list " + folder.string() + ": " + failure.message();
        return std::nullopt;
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
    auto found = logFilesIn(folder, error);
    if (!found) return nullptr;
    std::vector<std::string> paths;
    for (const auto& [named, path] : *found) paths.push_back(path);
    bool identityMadeAnew = false;
    auto identity = containerIdentity(folder.string(), paths, &identityMadeAnew, error);
    if (!identity) return nullptr;
    Owner owner{std::move(*identity), lock->root()};
    std::shared_ptr<DAVIntakeLog> log(new DAVIntakeLog(std::move(lock), folder.string(), std::move(owner)));
    dispatch::MutexLock guard(log->mutex_);
    // The highest number in range of a file, or of a mark, and how many files are numbered out of
    // range (by an earlier version whose clock read past 2262): this file is numbered above the
    // first and leaves as many numbers free just below it for bringIntoRange.
    uint64_t highestInRange = 0;
    uint64_t outOfRange = 0;
    for (auto& [named, path] : *found) {
        auto file = EarlierFile::open(path, log->owner_, {}, nullptr, nullptr);
        const uint64_t numbered = file ? numberOf(file->contents(), named) : named;
        // A file numbered above a position whose rename failed is of its header's number.
        log->highestEarlier_ = std::max({log->highestEarlier_.value_or(0), numbered, named});
        if (numbered >= kGenerationLimit || named >= kGenerationLimit) log->numberingOwed_ = true;
        if (numbered >= kGenerationLimit) {
            ++outOfRange;
        } else {
            // A renumbering cut short bears its old name, out of range, and is of its header's number.
            highestInRange = std::max({highestInRange, numbered, named < kGenerationLimit ? named : 0});
        }
        log->earlierFiles_.push_back(std::move(path));
    }
    log->identityLost_ = identityMadeAnew && !found->empty();
    struct stat status {};
    log->inMemoryMarkFound_ = ::lstat((folder / kInMemoryOnlyMarkFileName).string().c_str(), &status) == 0;
    if (!readWipeOutMark(log->folder_, log->wipeOutMark_, log->wipeOutMarkUnreadable_, error)) return nullptr;
    // Above the headers' numbers too: a file whose records read as of its header's number (a
    // rename that failed) must not share it with this one, or a kill would make this one's first
    // records read as taken in. Above every mark's too, whatever the clock says: a wipe-out under
    // way that a later start finishes removes the files below its mark. A mark out of range (an
    // earlier version's) cannot be: this file is below it, as a wipe-out under way keeps it
    // (discardForWipeOut).
    const auto inRange = [](std::optional<uint64_t> number) {
        return number && *number < kGenerationLimit ? *number : 0;
    };
    const uint64_t above = std::max(
        {highestInRange, inRange(log->wipeOutMark_ ? std::optional(log->wipeOutMark_->generation) : std::nullopt),
         inRange(DAVWipeoutMarkedLogsBelow(
             (folder / (std::string(kDAVDatabaseFileName) + kDAVWipeoutMarkSuffix)).string()))});
    const auto generation =
        above < kGenerationLimit - outOfRange ? nextLogGeneration(above + outOfRange) : std::nullopt;
    if (!generation) {
        if (error) *error = "no number below 2^63 is left for a new file in " + folder.string();
        return nullptr;
    }
    if (!log->startFile(*generation, error)) return nullptr;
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
    dispatch::MutexLock guard(mutex_);
    if (!file_ || failingAppends_ || unwrittenMark_) return std::nullopt;
    // Numbered by its place in the file, which the header's count follows.
    const std::string record = recordBytes(uint32_t(count_ + 1), kind, bytes);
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
        // A standing mark out of range (an earlier version's) lies above this file: the mark goes
        // down to this file's number, and the files it kept, named at or above it, stay above that.
        const WipeOutMark mark{keepMarked ? std::min(wipeOutMark_->generation, named) : named, appIDs};
        marked = writeWipeOutMark(mark, error);
        dropOtherMark = !marked && (wipeOutMark_ || wipeOutMarkUnreadable_) && !markedFilesAreTheirs;
        // Under the same hold as the write: no append comes between. A standing mark of these app
        // IDs (kept) names this file already; one of none, or of another app's, does not.
        if (!marked && newAppID && !(keepMarked && wipeOutMark_->appIDs)) unwrittenMark_ = mark;
        // Unmarked, the old app's files go all the same: a kill before the identity is kept then
        // costs this process's calls, never the old app's data.
        // Of before the wipe-out: those below a standing mark it keeps, or else every earlier
        // process's file, whatever its number.
        for (const auto& file : earlierFiles_) {
            if (!keepMarked ||
                DAVIntakeLogGeneration(fs::path(file).filename().string()).value_or(0) < wipeOutMark_->generation) {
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
        wipeOutMarkUnreadable_ = false;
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
    wipeOutMarkUnreadable_ = false;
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
    auto found = logFilesIn(logFolder(lock->root()), error);
    if (!found) return false;
    // Up to this process's own file: every earlier process's file, those numbered out of range
    // too (they are all of before it). A mark out of range keeps those at or above it.
    const bool everyEarlier = except && generation >= *except && generation < kGenerationLimit;
    std::vector<std::string> doomed;
    for (auto& [named, path] : *found) {
        if ((named < generation || (everyEarlier && named >= kGenerationLimit)) && named != except) {
            doomed.push_back(std::move(path));
        }
    }
    return removeFiles(doomed, error);
}

std::optional<uint64_t> DAVIntakeLog::generationAboveFiles(const std::string& containerRoot) {
    auto lock = foundation::ContainerLock::acquire(containerRoot);
    if (!lock) return std::nullopt;
    const auto found = logFilesIn(logFolder(lock->root()));
    // Not listed, the files are not known: the clock's number is above those a clock that was
    // right numbered, and a removal that cannot list them either fails and is tried again.
    if (!found) return nextLogGeneration(0);
    // In range, as every mark is: one more than the highest there, and as many as are out of
    // range, as a new file is numbered (open).
    uint64_t highest = 0;
    uint64_t outOfRange = 0;
    for (const auto& [named, path] : *found) {
        if (named >= kGenerationLimit) {
            ++outOfRange;
        } else {
            highest = std::max(highest, named);
        }
    }
    return std::min(highest + outOfRange + 1, kGenerationLimit - 1);
}

std::vector<std::string> DAVIntakeLog::filesFrom(const std::string& containerRoot, uint64_t generation,
                                                 std::optional<uint64_t> except) {
    std::vector<std::string> files;
    // Listed to say what they held: a list cut short says less.
    for (auto& [named, path] :
         logFilesIn(logFolder(containerRoot)).value_or(std::vector<std::pair<uint64_t, std::string>>())) {
        if (named >= generation && named != except) files.push_back(std::move(path));
    }
    return files;
}

bool DAVIntakeLog::wipeOutMark(const std::string& containerRoot, std::optional<WipeOutMark>& mark, bool& unreadable,
                               std::string* error) {
    return readWipeOutMark(logFolder(containerRoot).string(), mark, unreadable, error);
}

void DAVIntakeLog::removeWipeOutMark(const std::string& containerRoot) {
    (void)::unlink((logFolder(containerRoot) / kWipeOutMarkFileName).string().c_str());
}

void DAVIntakeLog::wipeOutKept() {
    dispatch::MutexLock guard(mutex_);
    // Whatever the file holds, even bytes no mark has: a later wipe-out must keep nothing.
    (void)::unlink((fs::path(folder_) / kWipeOutMarkFileName).string().c_str());
    wipeOutMark_.reset();
    wipeOutMarkUnreadable_ = false;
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
    // Where no number is left (only a made container gets there), appends go on in this file.
    const auto next = nextLogGeneration(std::max(generation_, fileGeneration_));
    if (next && startFile(*next, nullptr)) ::unlink(consumed.c_str());
}

bool DAVIntakeLog::moveAbove(uint64_t generation) {
    dispatch::MutexLock guard(mutex_);
    return moveFileAbove(generation);
}

bool DAVIntakeLog::moveFileAbove(uint64_t generation) {
    if (!file_ || fileGeneration_ > generation) return true;
    const auto next = nextLogGeneration(generation);
    if (!next) return false;  // no number below kGenerationLimit is above it
    const uint64_t above = *next;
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

bool DAVIntakeLog::hasFilesOutOfRange() const {
    dispatch::MutexLock guard(mutex_);
    return numberingOwed_;
}

std::vector<std::string> DAVIntakeLog::earlierFiles() const {
    dispatch::MutexLock guard(mutex_);
    return earlierFiles_;
}

namespace {

// An earlier file as bringIntoRange finds it.
struct NumberedFile {
    std::string path;
    uint64_t named = 0;
    uint64_t numbered = 0;  // its records' (numberOf)
    std::optional<DAVIntakeLog::Contents> header;
    auto key() const { return std::pair(numbered, named); }
};

// Rewrites the file's header (`size` bytes at its start) as renumberedHeader makes it: one write.
bool rewriteHeader(const std::string& path, uint64_t size, uint64_t generation, uint64_t floor, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    std::string header(size_t(size), '\0');
    bool written = false;
    if (fd >= 0) {
        const ssize_t got = pread(fd, header.data(), header.size(), 0);
        written = got == ssize_t(header.size()) && writeAllAt(fd, renumberedHeader(header, generation, floor), 0);
    }
    if (!written && error) *error = "cannot write the header of " + path + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return written;
}

// Renames the file, where nothing has the new name: no file is put in another's place.
bool renameToFree(const std::string& from, const std::string& to, std::string* error) {
    struct stat status {};
    if (::lstat(to.c_str(), &status) == 0) {
        if (error) *error = "cannot rename " + from + ": " + to + " is there";
        return false;
    }
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    if (error) *error = "cannot rename " + from + " to " + to + ": " + std::strerror(errno);
    return false;
}

}  // namespace

bool DAVIntakeLog::bringIntoRange(Position stored, std::vector<Renumbering>* done, bool* storedSettles,
                                  std::string* error) {
    dispatch::MutexLock guard(mutex_);
    if (!numberingOwed_) {
        // Brought in at an earlier try, for the position the database still holds.
        if (storedSettles) *storedSettles = settlingPosition_ == stored;
        return true;
    }
    if (storedSettles) *storedSettles = false;
    std::vector<NumberedFile> outOfRange, cutShort;
    uint64_t highestInRange = 0;
    bool anyBelowStored = false;  // a file the position, taken as none, may take in again
    for (const auto& path : earlierFiles_) {
        NumberedFile found{.path = path,
                           .named = DAVIntakeLogGeneration(fs::path(path).filename().string()).value_or(0)};
        // One that cannot be read waits under its number (the take-in says so): a later start
        // brings it into range once it can be read.
        auto file = EarlierFile::open(path, owner_, {}, nullptr, nullptr);
        if (!file) {
            anyBelowStored |= found.named < stored.generation;
            continue;
        }
        if (file->contents().hasHeader) found.header = file->contents();
        found.numbered = numberOf(file->contents(), found.named);
        if (found.numbered >= kGenerationLimit) {
            outOfRange.push_back(std::move(found));
            continue;
        }
        highestInRange = std::max({highestInRange, found.numbered, found.named < kGenerationLimit ? found.named : 0});
        // One whose renumbering was cut short is in order by its old name.
        anyBelowStored |= (found.named >= kGenerationLimit ? found.named : found.numbered) < stored.generation;
        if (found.named >= kGenerationLimit) cutShort.push_back(std::move(found));
    }
    for (const auto& file : outOfRange) anyBelowStored |= file.numbered < stored.generation;
    // The position names one of them (by its records' number, or by the name of one whose
    // renumbering was cut short): the database holds it bit for bit, so it is exact.
    const auto names = [&](const NumberedFile& file) {
        return file.numbered == stored.generation || file.named == stored.generation;
    };
    const bool exact = stored.generation >= kGenerationLimit && stored.offset < kGenerationLimit &&
                       (std::any_of(outOfRange.begin(), outOfRange.end(), names) ||
                        std::any_of(cutShort.begin(), cutShort.end(), names));
    // Taken as none, a position out of range takes nothing in again where it settles in a file,
    // or where every file lies above it (its own file went, consumed, and the next was left).
    // So too at a later try, once the file it named was brought into range.
    if (stored.generation >= kGenerationLimit && (exact || !anyBelowStored)) settlingPosition_ = stored;
    if (storedSettles) *storedSettles = settlingPosition_ == stored;
    std::sort(outOfRange.begin(), outOfRange.end(), [](const auto& a, const auto& b) { return a.key() < b.key(); });
    // Oldest first, so that a kill leaves every file below the position's gone before that one
    // goes down: a file wholly before it was taken in, and goes.
    const auto firstOwed = std::find_if(outOfRange.begin(), outOfRange.end(), [&](const NumberedFile& file) {
        return !exact || file.numbered >= stored.generation;
    });
    for (auto file = outOfRange.begin(); file != firstOwed; ++file) {
        if (::unlink(file->path.c_str()) != 0 && errno != ENOENT) {
            if (error) *error = "cannot remove " + file->path + ": " + std::strerror(errno);
            return false;
        }
        if (done) done->push_back({file->path, {}});
    }
    // Above every file in range and above a position in range (its records then read as not yet
    // taken in), below this process's own file.
    uint64_t next = std::max(highestInRange, canHold(stored) ? stored.generation : 0) + 1;
    const auto owed = uint64_t(outOfRange.end() - firstOwed);
    if (owed > 0 && next > kGenerationLimit - owed) {
        if (error) *error = "no number below 2^63 is left for the files of " + folder_ + " numbered past it";
        return false;
    }
    if (owed > 0 && !moveFileAbove(next + owed - 1)) {
        if (error) *error = "cannot number " + path_ + " above " + std::to_string(next + owed - 1);
        return false;
    }
    auto renamed = [&](const std::string& from, uint64_t generation) REQUIRES(mutex_) {
        const std::string to = (fs::path(folder_) / logFileName(generation)).string();
        if (!renameToFree(from, to, error)) return false;
        std::replace(earlierFiles_.begin(), earlierFiles_.end(), from, to);
        if (done) done->push_back({from, to});
        return true;
    };
    for (auto file = firstOwed; file != outOfRange.end(); ++file) {
        const uint64_t generation = next++;
        if (file->header) {
            // The header first, then the name: a file whose header is in range and whose name is
            // not is finished by the next try. Where the position names it, what was taken in
            // from it stays settled in the file itself, whatever the database holds by then.
            const uint64_t floor = exact && file->numbered == stored.generation
                                       ? std::max(file->header->floor, stored.offset)
                                       : file->header->floor;
            if (!rewriteHeader(file->path, file->header->headerSize, generation, floor, error)) return false;
        }
        if (!renamed(file->path, generation)) return false;
    }
    for (const auto& file : cutShort) {
        if (!renamed(file.path, file.numbered)) return false;
    }
    std::erase_if(earlierFiles_, [&](const std::string& path) {
        return std::any_of(outOfRange.begin(), firstOwed, [&](const auto& gone) { return gone.path == path; });
    });
    std::sort(earlierFiles_.begin(), earlierFiles_.end(), [](const std::string& a, const std::string& b) {
        return DAVIntakeLogGeneration(fs::path(a).filename().string()) <
               DAVIntakeLogGeneration(fs::path(b).filename().string());
    });
    numberingOwed_ = false;
    return true;
}

bool DAVIntakeLog::showsTakenIn(const std::string& path, Position stored) const {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    const auto size = uint64_t(status.st_size);
    if (size <= kHeaderBytes) return true;  // no older header with a record fits either
    const auto named = DAVIntakeLogGeneration(fs::path(path).filename().string());
    if (!named || *named > stored.generation) return false;
    if (*named == stored.generation) return stored.offset >= size;
    dispatch::MutexLock guard(mutex_);
    return std::any_of(earlierFiles_.begin(), earlierFiles_.end(), [&](const std::string& other) {
        struct stat there {};
        return DAVIntakeLogGeneration(fs::path(other).filename().string()).value_or(0) >= stored.generation &&
               ::lstat(other.c_str(), &there) == 0;
    });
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
    std::string path;
    Position start;
    {
        dispatch::MutexLock guard(mutex_);
        if (!file_ || after.generation > generation_) return {};
        open = file_;
        path = path_;
        start = after.generation == generation_ ? after : Position{generation_, kHeaderBytes};
        start.offset = std::max<uint64_t>(start.offset, kHeaderBytes);
    }
    // Through the appender's descriptor, held: reads and appends each name their offset, so the
    // appends go on meanwhile, and neither a rotation nor the file's name gone takes it away.
    return DAVIntakeLogReader::liveRecords(open->fd, path, start, most, upTo);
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
    // The container's lock, held for the process's life where the log could not open, and the
    // in-memory mark this process left: its path, removed at a normal end.
    std::shared_ptr<foundation::ContainerLock> lockWithoutLog GUARDED_BY(mutex);
    std::string inMemoryMark GUARDED_BY(mutex);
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
            // Not another process's container: the mark tells the next start, should a kill come
            // before the calls are stored, and the lock keeps that start from this one's files.
            if ((shared.lockWithoutLog = foundation::ContainerLock::acquire(foundation::Container::rootPath()))) {
                const auto folder = logFolder(shared.lockWithoutLog->root()).string();
                if (leaveInMemoryMark(folder))
                    shared.inMemoryMark = (fs::path(folder) / kInMemoryOnlyMarkFileName).string();
            }
        }
    }
    return shared.log;
}

void DAVIntakeLog::resetSharedForTesting() {
    auto& shared = sharedIntakeLog();
    std::shared_ptr<DAVIntakeLog> closed;
    std::shared_ptr<foundation::ContainerLock> lock;
    dispatch::MutexLock guard(shared.mutex);
    shared.opened = false;
    closed = std::move(shared.log);
    lock = std::move(shared.lockWithoutLog);
    shared.inMemoryMark.clear();
}

void DAVIntakeLog::callsWaitInMemoryOnly() {
    auto& shared = sharedIntakeLog();
    dispatch::MutexLock guard(shared.mutex);
    if (shared.inMemoryMark.empty() && leaveInMemoryMark(folder_)) {
        shared.inMemoryMark = (fs::path(folder_) / kInMemoryOnlyMarkFileName).string();
    }
}

void DAVIntakeLog::endsWithNoCallInMemory() {
    auto& shared = sharedIntakeLog();
    dispatch::MutexLock guard(shared.mutex);
    if (!shared.inMemoryMark.empty()) (void)::unlink(shared.inMemoryMark.c_str());
    shared.inMemoryMark.clear();
}

bool DAVIntakeLog::earlierCallsInMemoryOnly() const {
    struct stat status {};
    return inMemoryMarkFound_ &&
           ::lstat((fs::path(folder_) / kInMemoryOnlyMarkFileName).string().c_str(), &status) == 0;
}

void DAVIntakeLog::forgetEarlierCallsInMemoryOnly() {
    auto& shared = sharedIntakeLog();
    dispatch::MutexLock guard(shared.mutex);
    // This process's own stands for its calls now.
    if (shared.inMemoryMark.empty()) (void)::unlink((fs::path(folder_) / kInMemoryOnlyMarkFileName).string().c_str());
}
