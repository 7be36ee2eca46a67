#include "platform/security/detail/KeychainFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/Digest.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"

namespace security::detail {
namespace {

constexpr const char kItemsKey[] = "items";
constexpr const char kSealedContentsKey[] = "contents";
constexpr const char kDigestKey[] = "sha256";
constexpr unsigned kPrivateFileMode = 0600;

// One transaction on the store file at a time in this process; it guards the file, not memory.
dispatch::Mutex processMutex;

// An exclusive advisory lock on "<store>.lock", shared with other processes.
class FileLock {
public:
    explicit FileLock(const std::string& storePath) {
        std::string lockPath = storePath + ".lock";
        fd_ = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, kPrivateFileMode);
        int result = -1;
        while (fd_ >= 0 && (result = flock(fd_, LOCK_EX)) != 0 && errno == EINTR) {
        }
        held_ = result == 0;
    }
    ~FileLock() {
        if (fd_ >= 0) close(fd_);
    }
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    bool held() const { return held_; }

private:
    int fd_ = -1;
    bool held_ = false;
};

std::optional<StoredItem> itemFromValue(const foundation::Value& value) {
    const auto* dictionary = value.dictionary();
    if (!dictionary) return std::nullopt;
    StoredItem item;
    for (const auto& [key, attribute] : *dictionary) {
        if (key == kSecValueData) {
            if (!attribute.data()) return std::nullopt;
            item.data = *attribute.data();
        } else {
            item.attributes.emplace(key, attribute);
        }
    }
    const auto* itemClass = item.attributes.count(kSecClass) ? item.attributes.at(kSecClass).string() : nullptr;
    if (!itemClass) return std::nullopt;
    return item;
}

// Whether the sealed contents of a store file are those its digest was made of.
bool matchesDigest(const foundation::Value& file, const foundation::Value& sealed) {
    const auto* digest = file.find(kDigestKey);
    return sealed.data() && digest && digest->data() &&
           foundation::digest(foundation::DigestAlgorithm::SHA256, *sealed.data()) == *digest->data();
}

// Reads the items the store's bytes hold; answers why they are no store (nothing when they are one).
std::optional<std::string> damageOfStore(const foundation::Data& bytes, std::vector<StoredItem>& items) {
    // A file of the unsealed form (written before stores were sealed) holds the items itself.
    auto contents = foundation::Value::fromPropertyList(bytes);
    if (const auto* sealed = contents ? contents->find(kSealedContentsKey) : nullptr) {
        if (!matchesDigest(*contents, *sealed)) return "does not match its digest";
        contents = foundation::Value::fromPropertyList(*sealed->data());
    }
    const auto* list = contents ? contents->find(kItemsKey) : nullptr;
    if (!list || !list->array()) return "is malformed";
    for (const auto& value : *list->array()) {
        auto item = itemFromValue(value);
        if (!item) return "holds a malformed item";
        items.push_back(std::move(*item));
    }
    return std::nullopt;
}

// A damaged store is moved aside (kept, never overwritten) and the store starts empty; one
// that cannot be read just now (an I/O error) stays as it is and the call fails, as it
// does when the damaged file cannot be moved or the store could not be locked for it.
OSStatus readItems(const std::string& path, bool locked, std::vector<StoredItem>& items) {
    if (!foundation::FileManager::fileExistsAtPath(path)) return errSecSuccess;
    foundation::Error error;
    auto bytes = foundation::FileManager::contentsAtPath(path, &error);
    if (!bytes) {
        foundation::NSLog("Keychain store %@ cannot be read (%@); it is left as it is.", path, error);
        return errSecIO;
    }
    auto damage = damageOfStore(*bytes, items);
    if (!damage) return errSecSuccess;
    items.clear();
    if (!locked) {
        foundation::NSLog("Keychain store %@ %@; it is left as it is while the store cannot be locked.", path, *damage);
        return errSecIO;
    }
    auto aside = foundation::FileManager::moveDamagedFileAside(path, {}, &error);
    if (!aside) {
        foundation::NSLog("Keychain store %@ %@ and could not be moved aside (%@); it is left as it is.", path, *damage,
                          error);
        return errSecIO;
    }
    foundation::NSLog("Keychain store %@ %@; it was moved to %@ and the store starts empty.", path, *damage, *aside);
    return errSecSuccess;
}

OSStatus writeItems(const std::string& path, const std::vector<StoredItem>& items) {
    foundation::Array list;
    list.reserve(items.size());
    for (const auto& item : items) {
        foundation::Dictionary entry = item.attributes;
        entry[kSecValueData] = item.data;
        list.emplace_back(std::move(entry));
    }
    constexpr auto kBinary = foundation::Value::PropertyListFormat::Binary;
    auto contents = foundation::Value(foundation::Dictionary{{kItemsKey, std::move(list)}}).toPropertyList(kBinary);
    if (!contents) return errSecIO;
    auto digest = foundation::digest(foundation::DigestAlgorithm::SHA256, *contents);
    auto bytes = foundation::Value(foundation::Dictionary{{kSealedContentsKey, std::move(*contents)},
                                                          {kDigestKey, std::move(digest)}})
                     .toPropertyList(kBinary);
    if (!bytes || !foundation::FileManager::writeAtomically(path, *bytes, nullptr, kPrivateFileMode)) return errSecIO;
    return errSecSuccess;
}

}  // namespace

OSStatus transact(Access access, const std::function<OSStatus(std::vector<StoredItem>&)>& step) {
    dispatch::MutexLock lock(processMutex);
    std::string path = foundation::Container::keychainPath();
    // A failure shows when the file lock cannot open the file.
    (void)foundation::FileManager::createDirectoryAtPath(path.substr(0, path.rfind('/')), true);
    FileLock fileLock(path);
    // What writes cut short left beside the store (a partial copy of the secrets) goes first.
    foundation::FileManager::removeStaleTemporaryFiles(path);
    std::vector<StoredItem> items;
    if (OSStatus status = readItems(path, fileLock.held(), items); status != errSecSuccess) return status;
    OSStatus status = step(items);
    if (access == Access::Write && status == errSecSuccess) return writeItems(path, items);
    return status;
}

}  // namespace security::detail
