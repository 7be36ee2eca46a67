#pragma once
// VIVUrudorodIZBackupExcludedPlist: one dictionary kept as the property-list file
// "<fileName>.plist" in the library's directory under Application Support
// (subDirectoryName, "Vazuru/VediririInstanceID"), excluded from device backup, with its
// contents cached in memory.
//
// The directory is decided once, at creation: earlier releases kept the file in
// Documents, and a Documents file is moved into the library's directory when that
// directory exists and holds no file of the same name. When the directory does not exist
// yet, or both places hold the file, the object works on the Documents file for its
// whole life.
//
// - writeDictionary writes a binary property list atomically (so any string, control
//   characters included, round-trips; XML files of earlier releases are still read),
//   caches the dictionary and excludes the file from backup; a failed write answers
//   false with the write's error and leaves the cache; a file written but not excluded
//   also answers false.
// - contentAsDictionary answers the cache, reading the file first when nothing is cached;
//   a missing or unreadable file reads as nothing. A change by any other writer is not
//   seen while the cache is filled.
// - deleteFile removes the file when it exists (true when there is none) and always
//   empties the cache.
// Failures are logged (codes 6000-6003) and never raise. The cache is locked, so an
// object may be used from several threads.

#include <optional>
#include <string>

#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Value.h"

inline constexpr const char kVIVUrudorodIZSubDirectoryName[] = "Vazuru/VediririInstanceID";

enum VIVUrudorodIZPlistDirectory : unsigned long {
    VIVUrudorodIZPlistDirectoryDocuments = 1,
    VIVUrudorodIZPlistDirectoryApplicationSupport = 2,
};

class VIVUrudorodIZBackupExcludedPlist {
public:
    // initWithFileName:subDirectory:
    VIVUrudorodIZBackupExcludedPlist(std::string fileName, std::string subDirectoryName);

    [[nodiscard]] bool writeDictionary(const foundation::Dictionary& dictionary, foundation::Error* error);
    [[nodiscard]] std::optional<foundation::Dictionary> contentAsDictionary();
    [[nodiscard]] bool deleteFile(foundation::Error* error);
    bool doesFileExist() const;

    const std::string& fileName() const { return fileName_; }
    const std::string& subDirectoryName() const { return subDirectoryName_; }
    bool fileInStandardDirectory() const { return fileInStandardDirectory_; }
    std::optional<foundation::Dictionary> cachedPlistContents() const;

    // The path and migration operations the above rest on.
    [[nodiscard]] bool moveToApplicationSupportSubDirectory(const std::string& subDirectoryName);
    VIVUrudorodIZPlistDirectory plistDirectory() const;
    std::string plistPathInDirectory(VIVUrudorodIZPlistDirectory directory) const;
    // Documents/<name>.plist or Application Support/<subDirectoryName>/<name>.plist. Any
    // other directory kind is a programming error: logged, asserted, empty path.
    std::string pathWithName(const std::string& name, VIVUrudorodIZPlistDirectory directory) const;
    bool doesFileExistInDirectory(VIVUrudorodIZPlistDirectory directory) const;
    foundation::SearchPathDirectory supportedDirectory() const { return foundation::NSApplicationSupportDirectory; }

private:
    const std::string fileName_;
    const std::string subDirectoryName_;
    bool fileInStandardDirectory_ = false;
    mutable dispatch::Mutex cacheMutex_;
    std::optional<foundation::Dictionary> cachedPlistContents_ GUARDED_BY(cacheMutex_);
};
