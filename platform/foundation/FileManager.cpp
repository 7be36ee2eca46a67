/*
 * Does file work through POSIX calls and reports failures as Error values. Content is written to a
 * locked temporary file beside its target and renamed over it; the lock tells a writer at work
 * from one that died, whose leftovers the next write of the same file clears away. Exclusion from
 * backup is an extended attribute or, where that is refused, an empty marker file next to the
 * item, so plain moves, removals and listings take account of markers. The seams are process-wide
 * state through which tests plant failures.
 */
#include "platform/foundation/FileManager.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "platform/foundation/Container.h"
#include "platform/foundation/ReadAgain.h"

namespace foundation {
namespace {

constexpr const char* kBackupAttribute = "user.vediriri.excluded-from-backup";
constexpr std::string_view kMarkerSuffix = ".excluded-from-backup";

// constinit sets these up at compile time, so code that runs during static initialization can
// already use them.
constinit TestSeam<bool> extendedAttributesUnsupportedSeam;
constinit TestSeam<bool> backupExclusionFailsSeam;
constinit TestSeam<uint64_t> fileSystemFreeSizeSeam;
constinit TestSeam<Error> nextMoveFailureSeam;
constinit TestSeam<std::string> failingRemovalPathSeam;
constinit TestSeam<std::string> nextWriteFailurePathSeam;
constinit TestSeam<std::string> failingReadPathSeam;

// Damaged copies kept aside per file, at most; beyond that a damaged file stays in place.
constexpr int kMaxDamagedCopies = 100;

// Returns false so that a caller can report and leave in one statement; `error` may be null. The
// code comes in as an argument, so errno is read before anything here can change it.
bool fail(Error* error, FileAccess access, int posixCode, const std::string& path) {
    if (error) *error = fileError(access, posixCode, path);
    return false;
}

// Gives folder and last name: "/a/b/" becomes "/a" and "b", "/x" becomes "/" and "x", and a bare
// "x" lies in ".".
std::pair<std::string, std::string> splitPath(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    auto slash = trimmed.rfind('/');
    if (slash == std::string::npos) return {".", trimmed};
    return {slash == 0 ? "/" : trimmed.substr(0, slash), trimmed.substr(slash + 1)};
}

// For "/a/b" this is "/a/.b.excluded-from-backup". The marker is tied to the name and not to the
// file, so whatever renames or removes the item has to treat the marker too.
std::string markerPath(const std::string& path) {
    auto [folder, name] = splitPath(path);
    return folder + "/." + name + std::string(kMarkerSuffix);
}

bool isMarkerName(std::string_view name) {
    // The length test asks for at least one character between the leading dot and the suffix, so a
    // file called just ".excluded-from-backup" is an ordinary one.
    return name.size() > kMarkerSuffix.size() + 1 && name.front() == '.' && name.ends_with(kMarkerSuffix);
}

// Errors that send setExcludedFromBackup to the marker file instead of failing it.
bool attributeUnsupported(int posixCode) { return posixCode == ENOTSUP || posixCode == EPERM; }

bool itemExists(const std::string& path) {
    struct stat info;
    // lstat looks at the link itself, so a symbolic link whose target is gone still counts as an
    // item.
    return lstat(path.c_str(), &info) == 0;
}

// Whether the item carries the exclusion as an extended attribute (false when the file
// system has none or refuses them).
bool hasBackupAttribute(const std::string& path) {
    if (extendedAttributesUnsupportedSeam.value().value_or(false)) return false;
    // With size 0 the call only returns the value's length; presence is what counts, and any
    // failure reads as "not excluded".
    return getxattr(path.c_str(), kBackupAttribute, nullptr, 0) >= 0;
}

bool writeAll(int fd, const uint8_t* bytes, size_t size) {
    while (size > 0) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped. An
        // empty input succeeds without a call, which the empty marker file relies on.
        ssize_t written = ::write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes += written;
        size -= size_t(written);
    }
    return true;
}

// Whether `candidate` is the name of a temporary file of an atomic write of `name`:
// "." + name + "." + the six letters or digits that mkostemp puts in.
bool isTemporaryNameOf(std::string_view candidate, std::string_view name) {
    // For the name "a", ".a.Ab12Cd" fits with 1 + 8 = 9 characters. The length is compared first,
    // which keeps the indexes below in range.
    if (candidate.size() != name.size() + 8 || candidate[0] != '.' || candidate.substr(1, name.size()) != name ||
        candidate[name.size() + 1] != '.') {
        return false;
    }
    return std::all_of(candidate.end() - 6, candidate.end(), [](unsigned char c) { return std::isalnum(c); });
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A writer holds an exclusive lock on its temporary file from creation until the file
// is renamed into place or removed; one nobody holds was left by a writer that died.
void removeIfAbandoned(const std::string& temporary) {
    // O_NONBLOCK keeps the open from hanging on a FIFO of that name, and O_NOFOLLOW refuses a
    // symbolic link.
    int fd = open(temporary.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return;
    struct stat opened, named;
    // A lock that cannot be had at once belongs to a living writer, whose file stays. With the
    // lock held, the name must still lead to the file that was opened, or another writer's new
    // file could be unlinked in its place.
    if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
        lstat(temporary.c_str(), &named) == 0 && sameFile(opened, named)) {
        unlink(temporary.c_str());
    }
    close(fd);
}

// Creates and locks the temporary file of an atomic write of `path`. A cleaner may
// remove a fresh file before its lock is taken; the file is then made anew.
int createTemporaryFile(const std::string& folder, const std::string& name, std::string& temporary) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        // The template is built anew on each attempt, because mkostemp writes the chosen letters
        // over the X's.
        temporary = folder + "/." + name + ".XXXXXX";
        int fd = mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0) return -1;
        // This may wait for a cleaner that holds the lock for a moment; a signal only restarts the
        // wait.
        while (flock(fd, LOCK_EX) != 0 && errno == EINTR) {
        }
        struct stat opened, named;
        // If a cleaner removed the name before the lock was taken, lstat fails or finds another
        // file, and writing here would go to a file nobody can reach. The returned descriptor
        // carries the lock until the caller closes it.
        if (fstat(fd, &opened) == 0 && lstat(temporary.c_str(), &named) == 0 && sameFile(opened, named)) return fd;
        close(fd);
    }
    // The caller reports errno, which the calls in the loop may have left at anything.
    errno = EAGAIN;
    return -1;
}

// The folder as written after "~/". An empty result marks a directory that is not supported, which
// the search below tests for.
std::string relativeFolder(SearchPathDirectory directory) {
    switch (directory) {
        case NSLibraryDirectory: return "Library";
        case NSDocumentDirectory: return "Documents";
        case NSCachesDirectory: return "Library/Caches";
        case NSApplicationSupportDirectory: return "Library/Application Support";
    }
    return {};
}

// The absolute counterpart of relativeFolder. Both switches must list the same directories, since
// the search tests one and takes its path from the other.
std::string ensuredFolder(SearchPathDirectory directory) {
    switch (directory) {
        case NSLibraryDirectory: return Container::libraryPath();
        case NSDocumentDirectory: return Container::documentsPath();
        case NSCachesDirectory: return Container::cachesPath();
        case NSApplicationSupportDirectory: return Container::applicationSupportPath();
    }
    return {};
}

}  // namespace

std::vector<std::string> NSSearchPathForDirectoriesInDomains(SearchPathDirectory directory, SearchPathDomainMask domain,
                                                             bool expandTilde) {
    if (domain != NSUserDomainMask || relativeFolder(directory).empty()) return {};
    std::string path = ensuredFolder(directory);
    return {expandTilde ? path : "~/" + relativeFolder(directory)};
}

bool FileManager::fileExistsAtPath(const std::string& path, bool* isDirectory) {
    struct stat info;
    // stat follows links, so unlike itemExists this answers false for a link whose target is gone.
    // `isDirectory` is then left untouched.
    if (stat(path.c_str(), &info) != 0) return false;
    if (isDirectory) *isDirectory = S_ISDIR(info.st_mode);
    return true;
}

bool FileManager::isWritableFileAtPath(const std::string& path) { return access(path.c_str(), W_OK) == 0; }

std::optional<Dictionary> FileManager::attributesOfFileSystemForPath(const std::string& path, Error* error) {
    struct statvfs info;
    if (statvfs(path.c_str(), &info) != 0) {
        fail(error, FileAccess::Read, errno, path);
        return std::nullopt;
    }
    // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. Widening before
    // the multiplication keeps large volumes from overflowing a narrower type.
    uint64_t freeSize = fileSystemFreeSizeSeam.value().value_or(uint64_t(info.f_bavail) * info.f_frsize);
    return Dictionary{{NSFileSystemSize, Value(uint64_t(info.f_blocks) * info.f_frsize)},
                      {NSFileSystemFreeSize, Value(freeSize)}};
}

bool FileManager::createDirectoryAtPath(const std::string& path, bool withIntermediateDirectories, Error* error) {
    if (!withIntermediateDirectories) {
        if (mkdir(path.c_str(), 0755) != 0) return fail(error, FileAccess::Write, errno, path);
        return true;
    }
    std::error_code code;
    std::filesystem::create_directories(path, code);
    bool isDirectory = false;
    // Success is judged by what stands there afterwards, so a folder that already existed or that
    // another process made meanwhile is fine. EEXIST covers a path taken by something other than a
    // folder when the library reported no error.
    if (fileExistsAtPath(path, &isDirectory) && isDirectory) return true;
    return fail(error, FileAccess::Write, code ? code.value() : EEXIST, path);
}

std::optional<std::vector<std::string>> FileManager::contentsOfDirectoryAtPath(const std::string& path, Error* error) {
    DIR* folder = opendir(path.c_str());
    if (!folder) {
        fail(error, FileAccess::Read, errno, path);
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(folder)) {
        std::string_view name = entry->d_name;
        // Markers are bookkeeping of this class and stay hidden from callers.
        if (name == "." || name == ".." || isMarkerName(name)) continue;
        names.emplace_back(name);
    }
    closedir(folder);
    // readdir gives no particular order; sorting makes the answer repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

bool FileManager::moveItemAtPath(const std::string& source, const std::string& destination, Error* error) {
    // moveDamagedFileAside asks this same seam, so a planted failure can meet either kind of move.
    if (auto failure = nextMoveFailureSeam.take()) {
        if (error) *error = *failure;
        return false;
    }
    if (!itemExists(source)) return fail(error, FileAccess::Write, ENOENT, source);
    // rename would silently replace an existing file, so a taken destination is refused first.
    if (itemExists(destination)) return fail(error, FileAccess::Write, EEXIST, destination);
    if (rename(source.c_str(), destination.c_str()) != 0) return fail(error, FileAccess::Write, errno, destination);
    std::string marker = markerPath(source);
    // An attribute travels with the file, but a marker is bound to the old name and has to be
    // renamed along. A failure here does not undo the move.
    if (itemExists(marker)) rename(marker.c_str(), markerPath(destination).c_str());
    return true;
}

bool FileManager::removeItemAtPath(const std::string& path, Error* error) {
    // remove_all does not treat a missing path as an error, so that case is reported here.
    if (!itemExists(path)) return fail(error, FileAccess::Write, ENOENT, path);
    if (failingRemovalPathSeam.value() == path) return fail(error, FileAccess::Write, EACCES, path);
    std::error_code code;
    std::filesystem::remove_all(path, code);
    if (code) return fail(error, FileAccess::Write, code.value(), path);
    // A marker left behind would exclude the next item created under this name. Usually there is
    // none, and the result is ignored.
    unlink(markerPath(path).c_str());
    return true;
}

namespace {

// After a file moved from `source` to `destination`: each of its companions follows it, or is
// removed when it cannot (left behind, it would apply to the next file at `source`).
void moveCompanionsAlong(const std::string& source, const std::string& destination,
                         const std::vector<std::string>& companionSuffixes) {
    for (const std::string& suffix : companionSuffixes) {
        const std::string companion = source + suffix;
        if (!itemExists(companion)) continue;
        const std::string target = destination + suffix;
        // RENAME_NOREPLACE keeps a companion already standing at the target from being
        // overwritten.
        if (renameat2(AT_FDCWD, companion.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
            unlink(companion.c_str());
        }
    }
}

bool anyCompanionExists(const std::string& path, const std::vector<std::string>& companionSuffixes) {
    return std::any_of(companionSuffixes.begin(), companionSuffixes.end(),
                       [&](const std::string& suffix) { return itemExists(path + suffix); });
}

}  // namespace

bool FileManager::moveItemWithCompanions(const std::string& source, const std::string& destination,
                                         const std::vector<std::string>& companionSuffixes, Error* error) {
    // These cases go straight to the plain move for its error, before any companion is touched.
    // Otherwise the companions of an existing destination would be deleted, and with an empty
    // destination a suffix alone would name a file in the working directory.
    if (source.empty() || destination.empty() || itemExists(destination)) {
        return moveItemAtPath(source, destination, error);
    }
    // No main file stands at the destination, so companions found there are leftovers. They would
    // attach themselves to the moved file and block its own companions, which never replace
    // anything.
    for (const std::string& suffix : companionSuffixes) {
        const std::string stray = destination + suffix;
        if (itemExists(stray)) (void)removeItemAtPath(stray);
    }
    // The main file goes first; if it cannot move, its companions stay with it.
    if (!moveItemAtPath(source, destination, error)) return false;
    moveCompanionsAlong(source, destination, companionSuffixes);
    return true;
}

std::optional<std::string> FileManager::moveDamagedFileAside(const std::string& path,
                                                             const std::vector<std::string>& companionSuffixes,
                                                             Error* error) {
    if (auto failure = nextMoveFailureSeam.take()) {
        if (error) *error = *failure;
        return std::nullopt;
    }
    std::string aside;
    for (std::string& candidate : damagedCopyNames(path)) {
        // A companion there, left by an earlier copy, stays as it is: the name is taken.
        if (anyCompanionExists(candidate, companionSuffixes)) continue;
        // Test and rename are one step in the kernel, so a copy that another process makes at the
        // same moment is not overwritten.
        if (renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) {
            aside = std::move(candidate);
            break;
        }
        // Only a taken name leads on to the next candidate; any other error ends the attempt with
        // the file still in place.
        if (errno != EEXIST) {
            fail(error, FileAccess::Write, errno, path);
            return std::nullopt;
        }
    }
    if (aside.empty()) {
        fail(error, FileAccess::Write, EEXIST, path + ".corrupt");
        return std::nullopt;
    }
    moveCompanionsAlong(path, aside, companionSuffixes);
    return aside;
}

std::vector<std::string> FileManager::damagedCopyNames(const std::string& path) {
    std::vector<std::string> names;
    for (int copy = 1; copy <= kMaxDamagedCopies; ++copy) {
        // For "/a/db" the names are "/a/db.corrupt", "/a/db.corrupt.2" and so on up to
        // "/a/db.corrupt.100". The order matters, as the first free one is taken.
        names.push_back(path + ".corrupt" + (copy == 1 ? "" : "." + std::to_string(copy)));
    }
    return names;
}

std::optional<Data> FileManager::contentsAtPath(const std::string& path, Error* error) {
    if (failingReadPathSeam.value() == path) {
        fail(error, FileAccess::Read, EIO, path);
        return std::nullopt;
    }
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail(error, FileAccess::Read, errno, path);
        return std::nullopt;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        int code = S_ISDIR(info.st_mode) ? EISDIR : errno;
        close(fd);
        fail(error, FileAccess::Read, code, path);
        return std::nullopt;
    }
    Data bytes;
    uint8_t buffer[64 * 1024];
    while (true) {
        // A read that fails is read again before it counts (ReadAgain.h); a failed read moves no
        // offset, so the next reads the same bytes.
        ssize_t count = -1;
        // The count of tries starts afresh for each block, and a read interrupted by a signal does
        // not use one up.
        for (int attempt = 1; count < 0 && attempt <= kReadTries; ++attempt) {
            waitBeforeReadTry(attempt);
            do {
                count = ::read(fd, buffer, sizeof buffer);
            } while (count < 0 && errno == EINTR);
        }
        if (count < 0) {
            // errno is saved before close, which may change it. What was read so far is dropped,
            // so a caller never gets part of a file.
            int code = errno;
            close(fd);
            fail(error, FileAccess::Read, code, path);
            return std::nullopt;
        }
        if (count == 0) break;
        bytes.insert(bytes.end(), buffer, buffer + count);
    }
    close(fd);
    return bytes;
}

// Replaces the file in one step: a reader sees the old content or the new, never a mixture. The
// temporary file lies in the same folder because rename cannot cross file systems. On failure it
// is removed and the old file stays as it was.
bool FileManager::writeAtomically(const std::string& path, std::string_view bytes, Error* error, unsigned permissions) {
    if (nextWriteFailurePathSeam.value() == path && nextWriteFailurePathSeam.take()) {
        return fail(error, FileAccess::Write, ENOSPC, path);
    }
    removeStaleTemporaryFiles(path);
    auto [folder, name] = splitPath(path);
    std::string temporary;
    int fd = createTemporaryFile(folder, name, temporary);
    if (fd < 0) return fail(error, FileAccess::Write, errno, path);
    // mkostemp creates the file for its owner only, so the wanted permissions are set here; fchmod
    // is not subject to the umask. The data is flushed before the rename, so that after a crash
    // the name does not lead to content that never reached the disk.
    bool written = fchmod(fd, permissions) == 0 &&
                   writeAll(fd, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) && fdatasync(fd) == 0;
    // Kept before the calls below can change errno; it is used only when a step above failed.
    int code = errno;
    // The rename puts a new file under the name, and the old one's attribute would be lost with
    // it. A marker needs no such care, since it goes by name.
    if (written && hasBackupAttribute(path)) fsetxattr(fd, kBackupAttribute, "1", 1, 0);
    // Renamed while still locked, so no cleaner takes it for abandoned.
    if (written && rename(temporary.c_str(), path.c_str()) != 0) {
        written = false;
        code = errno;
    }
    if (!written) unlink(temporary.c_str());
    close(fd);
    if (!written) return fail(error, FileAccess::Write, code, path);
    return true;
}

// Best effort: a folder that cannot be opened is passed over, and the write that follows reports
// its own error.
void FileManager::removeStaleTemporaryFiles(const std::string& path) {
    auto [folder, name] = splitPath(path);
    DIR* directory = opendir(folder.c_str());
    if (!directory) return;
    std::vector<std::string> candidates;
    while (const dirent* entry = readdir(directory)) {
        if (isTemporaryNameOf(entry->d_name, name)) candidates.push_back(folder + "/" + entry->d_name);
    }
    closedir(directory);
    // Removal waits until the listing is closed, so the folder does not change while it is being
    // read.
    for (const auto& candidate : candidates) removeIfAbandoned(candidate);
}

bool FileManager::writeAtomically(const std::string& path, const Data& bytes, Error* error, unsigned permissions) {
    return writeAtomically(path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), error,
                           permissions);
}

std::optional<Value> FileManager::readPropertyList(const std::string& path, Error* error) {
    // A failed read passes its own error on; only content that does not parse gets the format
    // error below, with the parser's error inside it.
    auto bytes = contentsAtPath(path, error);
    if (!bytes) return std::nullopt;
    Error parseError;
    auto value = Value::fromPropertyList(*bytes, &parseError);
    if (!value && error) {
        *error = Error(NSCocoaErrorDomain, NSFileReadCorruptFileError,
                       {{NSLocalizedDescriptionKey,
                         Value("The file couldn\u2019t be opened because it isn\u2019t in the correct format.")},
                        {NSFilePathErrorKey, Value(path)},
                        {NSUnderlyingErrorKey, Value::object(std::make_shared<Error>(parseError))}});
    }
    return value;
}

bool FileManager::writePropertyList(const std::string& path, const Value& value, Value::PropertyListFormat format,
                                    Error* error) {
    // The value is serialized in full before the file is touched, so one that cannot be written
    // leaves the old file alone.
    auto bytes = value.toPropertyList(format, error);
    return bytes && writeAtomically(path, *bytes, error);
}

// A missing file, an unreadable one and a list whose top value is no dictionary all give nothing;
// use readPropertyList to learn the reason.
std::optional<Dictionary> FileManager::readDictionary(const std::string& path) {
    auto value = readPropertyList(path);
    if (!value || !value->isDictionary()) return std::nullopt;
    return *value->dictionary();
}

bool FileManager::writeDictionary(const std::string& path, const Dictionary& dictionary, Error* error) {
    return writePropertyList(path, Value(dictionary), Value::PropertyListFormat::XML, error);
}

bool FileManager::setExcludedFromBackup(const std::string& path, bool excluded, Error* error) {
    if (!itemExists(path)) return fail(error, FileAccess::Write, ENOENT, path);
    if (backupExclusionFailsSeam.value().value_or(false)) return fail(error, FileAccess::Write, EACCES, path);
    const std::string marker = markerPath(path);
    bool useMarker = extendedAttributesUnsupportedSeam.value().value_or(false);
    if (!useMarker) {
        int result = excluded ? setxattr(path.c_str(), kBackupAttribute, "1", 1, 0)
                              : removexattr(path.c_str(), kBackupAttribute);
        // Removing an attribute that is not there fails with ENODATA, which is the wanted state
        // already.
        bool alreadyClear = !excluded && errno == ENODATA;
        if (result != 0 && !alreadyClear) {
            if (!attributeUnsupported(errno)) return fail(error, FileAccess::Write, errno, path);
            useMarker = true;
        }
    }
    // The marker goes even when the attribute was removed, because isExcludedFromBackup accepts
    // either sign. A missing marker is no error.
    if (!excluded) {
        if (unlink(marker.c_str()) != 0 && errno != ENOENT) return fail(error, FileAccess::Write, errno, marker);
        return true;
    }
    // Only the marker's existence counts, so it is written empty.
    if (useMarker) return writeAtomically(marker, std::string_view(), error);
    return true;
}

std::optional<bool> FileManager::isExcludedFromBackup(const std::string& path, Error* error) {
    if (!itemExists(path)) {
        fail(error, FileAccess::Read, ENOENT, path);
        return std::nullopt;
    }
    // Both signs are asked, since the exclusion may have been set while attributes were refused.
    return hasBackupAttribute(path) || itemExists(markerPath(path));
}

// The accessors return references, so a test changes the very objects that the functions above
// consult.
TestSeam<bool>& FileManager::extendedAttributesUnsupportedForTesting() { return extendedAttributesUnsupportedSeam; }
TestSeam<bool>& FileManager::backupExclusionFailsForTesting() { return backupExclusionFailsSeam; }
TestSeam<uint64_t>& FileManager::fileSystemFreeSizeForTesting() { return fileSystemFreeSizeSeam; }
TestSeam<Error>& FileManager::nextMoveFailureForTesting() { return nextMoveFailureSeam; }
TestSeam<std::string>& FileManager::failingRemovalPathForTesting() { return failingRemovalPathSeam; }
TestSeam<std::string>& FileManager::nextWriteFailurePathForTesting() { return nextWriteFailurePathSeam; }
TestSeam<std::string>& FileManager::failingReadPathForTesting() { return failingReadPathSeam; }

}  // namespace foundation
