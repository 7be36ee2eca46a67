/*
 * Builds the paths of the preferences and database files from the user's folders, and passes
 * backup exclusion and deletion on to the file manager. The path functions only join strings: they
 * neither create folders nor check that a file exists. A caller therefore has to test for an empty
 * result before using a path.
 */
#include "measurement/foundation/DAVFilePaths.h"

#include "measurement/foundation/DAVError.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "platform/foundation/FileManager.h"

namespace {

std::string lastUserDirectory(foundation::SearchPathDirectory directory) {
    // The last argument asks for a leading tilde to be expanded to the full home path.
    auto paths = foundation::NSSearchPathForDirectoriesInDomains(directory, foundation::NSUserDomainMask, true);
    return paths.empty() ? std::string() : paths.back();
}

}  // namespace

std::string DAVFilePathForPreferencesName(const std::string& name) {
    if (name.empty()) return {};
    std::string library = lastUserDirectory(foundation::NSLibraryDirectory);
    // Without this check the result would start at the root of the disk, as in
    // "/Preferences/name.plist".
    if (library.empty()) {
        DAVMeasurementMonitor()->logWithLevel(1, 19000, "NSSearchPath for Library directory is empty");
        return {};
    }
    return library + "/Preferences/" + name + ".plist";
}

std::string DAVFilePathForDatabaseName(const std::string& name) {
    if (name.empty()) return {};
    std::string applicationSupport = lastUserDirectory(foundation::NSApplicationSupportDirectory);
    if (applicationSupport.empty()) {
        DAVMeasurementMonitor()->logWithLevel(1, 19001, "NSSearchPath for ApplicationSupport directory is empty");
        return {};
    }
    return applicationSupport + "/" + kDAVMeasurementApplicationSupportSubdirectory + "/" + name;
}

bool DAVExcludeFilePathFromBackup(const std::string& path, foundation::Error* error) {
    return foundation::FileManager::setExcludedFromBackup(path, true, error);
}

bool DAVDeleteFile(const std::string& path, foundation::Error* error) {
    if (path.empty()) {
        DAVSetError(error, 1, "Received empty path for deleting file");
        return false;
    }
    return foundation::FileManager::removeItemAtPath(path, error);
}
