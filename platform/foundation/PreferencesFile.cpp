#include "platform/foundation/PreferencesFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>

#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NeverDestroyed.h"

namespace foundation {
namespace {

constinit TestSeam<bool> writesFailSeam;

dispatch::Mutex registryMutex;
// Never destroyed: background queues (the measurement monitor's, for one) may still write
// preferences while the process exits.
std::map<std::string, std::shared_ptr<PreferencesFile>>& registry() REQUIRES(registryMutex) {
    static NeverDestroyed<std::map<std::string, std::shared_ptr<PreferencesFile>>> files;
    return *files;
}

// An exclusive lock on the folder of a preferences file, shared with other processes,
// held while the object lives.
class FolderLock {
public:
    explicit FolderLock(const std::string& filePath) {
        auto slash = filePath.rfind('/');
        std::string folder = slash == std::string::npos ? "." : filePath.substr(0, slash);
        (void)FileManager::createDirectoryAtPath(folder, true);  // a failure shows in the open below
        fd_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        while (fd_ >= 0 && flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    ~FolderLock() {
        if (fd_ >= 0) close(fd_);
    }
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_ = -1;
};

bool readAll(int fd, Data& bytes) {
    uint8_t buffer[16 * 1024];
    while (true) {
        ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return false;
        if (count == 0) return true;
        bytes.insert(bytes.end(), buffer, buffer + count);
    }
}

}  // namespace

bool PreferencesFile::Stamp::operator==(const Stamp& other) const {
    return device == other.device && inode == other.inode && size == other.size &&
           modified.tv_sec == other.modified.tv_sec && modified.tv_nsec == other.modified.tv_nsec;
}

bool PreferencesFile::Stamp::isRecent() const {
    // File times advance in coarse steps and a freed inode number comes back soon, so a
    // file replaced within the last moments can show the same stamp as the one before.
    return size >= 0 && std::abs(std::difftime(std::time(nullptr), modified.tv_sec)) < 2.0;
}

std::shared_ptr<PreferencesFile> PreferencesFile::forPath(const std::string& path) {
    dispatch::MutexLock lock(registryMutex);
    auto& file = registry()[path];
    if (!file) file = std::make_shared<PreferencesFile>(path);
    return file;
}

TestSeam<bool>& PreferencesFile::writesFailForTesting() { return writesFailSeam; }

void PreferencesFile::resetForTesting() {
    dispatch::MutexLock lock(registryMutex);
    registry().clear();
}

PreferencesFile::Stamp PreferencesFile::currentStamp() const {
    struct stat info;
    if (stat(path_.c_str(), &info) != 0) return {};
    return {info.st_dev, info.st_ino, info.st_size, info.st_mtim};
}

std::optional<Value> PreferencesFile::objectForKey(std::string_view key) {
    dispatch::MutexLock lock(mutex_);
    loadIfNeeded();
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    return it->second;
}

Dictionary PreferencesFile::dictionary() {
    dispatch::MutexLock lock(mutex_);
    loadIfNeeded();
    return values_;
}

void PreferencesFile::setObject(const std::string& key, std::optional<Value> value) {
    // A value the file cannot hold (text that is not UTF-8, from a server's header field for
    // one) would fail every later write of the whole domain with it: it is refused alone.
    if (value) {
        Error error;
        if (!Value(Dictionary{{key, *value}}).toPropertyList(Value::PropertyListFormat::Binary, &error)) {
            NSLog("Refused a preferences value for %@ in %@: %@", key, path_, error);
            return;
        }
    }
    dispatch::MutexLock lock(mutex_);
    FolderLock folderLock(path_);
    reloadIfChanged();
    auto it = values_.find(key);
    bool unchanged = value ? (it != values_.end() && it->second == *value) : it == values_.end();
    if (unchanged && pending_.empty()) return;
    if (value) {
        values_.insert_or_assign(key, *value);
    } else if (it != values_.end()) {
        values_.erase(it);
    }
    pending_.insert_or_assign(key, std::move(value));
    writeFile();
}

void PreferencesFile::removeAll() {
    dispatch::MutexLock lock(mutex_);
    FolderLock folderLock(path_);
    values_.clear();
    pending_.clear();
    loaded_ = true;
    if (unlink(path_.c_str()) == 0 || errno == ENOENT) {
        stamp_ = {};
        failing_ = false;
        keepFile_ = false;
        return;
    }
    writeFile();  // an empty domain then
}

bool PreferencesFile::synchronize() {
    dispatch::MutexLock lock(mutex_);
    FolderLock folderLock(path_);
    reloadIfChanged();
    return pending_.empty() || writeFile();
}

void PreferencesFile::loadIfNeeded() {
    if (loaded_) return;
    FolderLock folderLock(path_);
    FileManager::removeStaleTemporaryFiles(path_);
    reloadIfChanged();
}

void PreferencesFile::reloadIfChanged() {
    if (loaded_ && currentStamp() == stamp_ && !stamp_.isRecent()) return;
    readFile();
    loaded_ = true;
}

void PreferencesFile::readFile() {
    values_.clear();
    stamp_ = {};
    int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
        keepFile_ = false;  // no file: an empty domain
    } else {
        struct stat info {};
        Data bytes;
        bool read = fd >= 0 && fstat(fd, &info) == 0 && readAll(fd, bytes);
        if (fd >= 0) close(fd);
        Stamp stamp{info.st_dev, info.st_ino, read ? info.st_size : -1, info.st_mtim};
        auto value = read && !bytes.empty() ? Value::fromPropertyList(bytes) : std::nullopt;
        if (value && value->isDictionary()) {
            values_ = std::move(*value->mutableDictionary());
            stamp_ = stamp;
            keepFile_ = false;
        } else {
            setCorruptFileAside(stamp);
        }
    }
    for (const auto& [key, value] : pending_) {
        if (value) {
            values_.insert_or_assign(key, *value);
        } else {
            values_.erase(key);
        }
    }
}

void PreferencesFile::setCorruptFileAside(const Stamp& stamp) {
    // Only the file that was read is moved, never one that replaced it meanwhile.
    if (stamp.size >= 0 && !(currentStamp() == stamp)) return;
    Error error;
    if (auto aside = FileManager::moveDamagedFileAside(path_, {}, &error)) {
        NSLog(
            "Preferences file %@ is not a readable property-list dictionary; it was moved to %@ and an "
            "empty domain is used.",
            path_, *aside);
        keepFile_ = false;
        stamp_ = {};
        return;
    }
    if (!keepFile_) {
        NSLog(
            "Preferences file %@ is not a readable property-list dictionary and could not be moved aside (%@); "
            "it is left untouched and an empty domain is used.",
            path_, error);
    }
    keepFile_ = true;
    stamp_ = currentStamp();
}

bool PreferencesFile::writeFile() {
    // A corrupt file is never overwritten: it must be moved aside first.
    if (keepFile_) setCorruptFileAside(currentStamp());
    if (keepFile_ || writesFailSeam.value().value_or(false)) {
        failing_ = true;
        return false;
    }
    Error error;
    auto bytes = Value(values_).toPropertyList(Value::PropertyListFormat::Binary, &error);
    if (bytes && FileManager::writeAtomically(path_, *bytes, &error)) {
        pending_.clear();
        stamp_ = currentStamp();
        failing_ = false;
        return true;
    }
    if (!failing_) NSLog("Could not write preferences file %@: %@", path_, error);
    failing_ = true;
    return false;
}

}  // namespace foundation
