/*
 * Keeps one dictionary on disk as a property list and mirrors it in a cache. The constructor picks
 * between two locations by trying to move an old Documents file, and the flag it stores steers
 * later reads, writes and deletions through plistDirectory(). A write goes to disk first, then to
 * the cache, then sets the backup exclusion; a read loads the file only when the cache is empty;
 * deletion empties the cache. cacheMutex_ guards the cache alone, and the path helpers do not take
 * it, so they can be called while it is held.
 */
#include "Vediriri/InstanceID/VIVUrudorodIZBackupExcludedPlist.h"

#include <cassert>

#include "Vediriri/InstanceID/VIVUrudorodIZLogger.h"

namespace {

std::string directoryPath(foundation::SearchPathDirectory directory) {
    auto paths = foundation::NSSearchPathForDirectoriesInDomains(directory, foundation::NSUserDomainMask, true);
    // The last path found is used. With none the result is empty, and the joins in pathWithName
    // then give a path that starts at the root, such as "/a.plist".
    return paths.empty() ? std::string() : paths.back();
}

std::string lastPathComponent(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

VIVUrudorodIZBackupExcludedPlist::VIVUrudorodIZBackupExcludedPlist(std::string fileName, std::string subDirectoryName)
    : fileName_(std::move(fileName)), subDirectoryName_(std::move(subDirectoryName)) {
    // The argument has been moved from, so the call must use the member. fileInStandardDirectory_
    // is still false at this point, which does not matter because the move names both directories
    // itself and does not ask plistDirectory().
    fileInStandardDirectory_ = moveToApplicationSupportSubDirectory(subDirectoryName_);
}

bool VIVUrudorodIZBackupExcludedPlist::writeDictionary(const foundation::Dictionary& dictionary,
                                                       foundation::Error* error) {
    std::string path = plistPathInDirectory(plistDirectory());
    foundation::Error writeError;
    // Binary, so that every string (control characters included) comes back as it was
    // written; readers take XML files of earlier releases as well.
    if (!foundation::FileManager::writePropertyList(path, foundation::Value(dictionary),
                                                    foundation::Value::PropertyListFormat::Binary, &writeError)) {
        VIVUrudorodIZSharedLogger()->logFuncError(__func__, kVIVUrudorodIZMessageCodeBackupExcludedPlist000,
                                                  "Failed to write to %@.plist", fileName_);
        // Callers must be able to tell a failed save from a successful one.
        if (error) *error = writeError;
        return false;
    }
    {
        // The cache changes only after the write has succeeded, so a failed write leaves the
        // earlier contents readable. It stays updated even if the exclusion below fails, because
        // the file already holds the new dictionary by then.
        dispatch::MutexLock lock(cacheMutex_);
        cachedPlistContents_ = dictionary;
    }
    // Clears an error left in the caller's object by an earlier call.
    if (error) *error = foundation::Error();

    // A state that cannot be read counts as not excluded, so the attribute is then set again.
    if (foundation::FileManager::isExcludedFromBackup(path).value_or(false)) return true;
    foundation::Error excludeError;
    if (!foundation::FileManager::setExcludedFromBackup(path, true, &excludeError)) {
        VIVUrudorodIZSharedLogger()->logFuncError(
            __func__, kVIVUrudorodIZMessageCodeBackupExcludedPlist001, "Error excluding %@ from backup, %@",
            lastPathComponent(path), error ? foundation::FormatArg(excludeError) : foundation::FormatArg(""));
        if (error) *error = excludeError;
        return false;
    }
    return true;
}

std::optional<foundation::Dictionary> VIVUrudorodIZBackupExcludedPlist::contentAsDictionary() {
    // The lock is held across the file read, so two threads that find the cache empty do not both
    // load the file.
    dispatch::MutexLock lock(cacheMutex_);
    if (!cachedPlistContents_ && doesFileExist()) {
        cachedPlistContents_ = foundation::FileManager::readDictionary(plistPathInDirectory(plistDirectory()));
    }
    return cachedPlistContents_;
}

bool VIVUrudorodIZBackupExcludedPlist::deleteFile(foundation::Error* error) {
    bool deleted = true;
    if (doesFileExist()) {
        deleted = foundation::FileManager::removeItemAtPath(plistPathInDirectory(plistDirectory()), error);
    }
    dispatch::MutexLock lock(cacheMutex_);
    // Dropped even when the removal failed: the next contentAsDictionary then goes back to the
    // file that is still there instead of answering from memory.
    cachedPlistContents_.reset();
    return deleted;
}

bool VIVUrudorodIZBackupExcludedPlist::doesFileExist() const { return doesFileExistInDirectory(plistDirectory()); }

std::optional<foundation::Dictionary> VIVUrudorodIZBackupExcludedPlist::cachedPlistContents() const {
    dispatch::MutexLock lock(cacheMutex_);
    return cachedPlistContents_;
}

// Answers which location to use rather than whether a move took place: true means Application
// Support. With the directory present and no Documents file it is true even if no plist exists
// yet, so the first write lands there. A failed move answers false, which keeps the object on the
// Documents file.
bool VIVUrudorodIZBackupExcludedPlist::moveToApplicationSupportSubDirectory(const std::string& subDirectoryName) {
    std::string subDirectoryPath = directoryPath(supportedDirectory()) + "/" + subDirectoryName;
    if (!foundation::FileManager::fileExistsAtPath(subDirectoryPath)) return false;
    if (!doesFileExistInDirectory(VIVUrudorodIZPlistDirectoryDocuments)) return true;
    // Both copies exist: the Documents one stays in use and neither is touched.
    if (doesFileExistInDirectory(VIVUrudorodIZPlistDirectoryApplicationSupport)) return false;

    std::string oldPath = plistPathInDirectory(VIVUrudorodIZPlistDirectoryDocuments);
    std::string newPath = plistPathInDirectory(VIVUrudorodIZPlistDirectoryApplicationSupport);
    foundation::Error moveError;
    if (!foundation::FileManager::moveItemAtPath(oldPath, newPath, &moveError)) {
        VIVUrudorodIZSharedLogger()->logFuncError(__func__, kVIVUrudorodIZMessageCodeBackupExcludedPlist002,
                                                  "Failed to move file %@ from %@ to %@. Error: %@", fileName_, oldPath,
                                                  newPath, moveError);
        return false;
    }
    return true;
}

VIVUrudorodIZPlistDirectory VIVUrudorodIZBackupExcludedPlist::plistDirectory() const {
    return fileInStandardDirectory_ ? VIVUrudorodIZPlistDirectoryApplicationSupport
                                    : VIVUrudorodIZPlistDirectoryDocuments;
}

std::string VIVUrudorodIZBackupExcludedPlist::plistPathInDirectory(VIVUrudorodIZPlistDirectory directory) const {
    return pathWithName(fileName_, directory);
}

std::string VIVUrudorodIZBackupExcludedPlist::pathWithName(const std::string& name,
                                                           VIVUrudorodIZPlistDirectory directory) const {
    std::string plistName = foundation::format("%@.plist", name);
    switch (directory) {
        case VIVUrudorodIZPlistDirectoryDocuments:
            return directoryPath(foundation::NSDocumentDirectory) + "/" + plistName;
        case VIVUrudorodIZPlistDirectoryApplicationSupport:
            return directoryPath(supportedDirectory()) + "/" + subDirectoryName_ + "/" + plistName;
    }
    // Reached only by a number cast to the enum, since both enumerators return above.
    VIVUrudorodIZSharedLogger()->logFuncError(__func__, kVIVUrudorodIZMessageCodeBackupExcludedPlist003,
                                              "Invalid plist directory type: %lu",
                                              static_cast<unsigned long>(directory));
    assert(false && "invalid plist directory type");
    // With NDEBUG defined the assert is gone and the empty path is returned, which
    // doesFileExistInDirectory treats as no file.
    return std::string();
}

bool VIVUrudorodIZBackupExcludedPlist::doesFileExistInDirectory(VIVUrudorodIZPlistDirectory directory) const {
    std::string path = plistPathInDirectory(directory);
    return !path.empty() && foundation::FileManager::fileExistsAtPath(path);
}
