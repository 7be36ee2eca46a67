/*
 * Treats a database and its side files as one unit, with a single suffix list behind each
 * operation. Removal walks the paths built from that list and gathers errors here, while both
 * moves hand the suffixes to FileManager and pass its answer on.
 */
#include "platform/sqlite/DatabaseFiles.h"

#include "platform/foundation/FileManager.h"
#include "platform/foundation/NeverDestroyed.h"

namespace sqlite {
namespace {

// Keeps the first error of a run of steps.
void keepFirst(foundation::Error* error, bool& failed, const foundation::Error& stepError) {
    // A null `error` still marks the run as failed. If the database is missing and its "-shm"
    // cannot be removed, the caller gets the missing-file error.
    if (!failed && error) *error = stepError;
    failed = true;
}

}  // namespace

const std::vector<std::string>& databaseCompanionSuffixes() {
    // Built once, on the first call, even when several threads make it together.
    static const foundation::NeverDestroyed<std::vector<std::string>> suffixes(
        std::vector<std::string>{"-wal", "-shm", "-journal"});
    return *suffixes;
}

std::vector<std::string> databaseCompanionPaths(const std::string& path) {
    std::vector<std::string> paths;
    for (const std::string& suffix : databaseCompanionSuffixes()) paths.push_back(path + suffix);
    return paths;
}

bool removeDatabase(const std::string& path, foundation::Error* error) {
    // No name, no companions to look for: "-wal" alone would be a file of the working folder.
    if (path.empty()) return foundation::FileManager::removeItemAtPath(path, error);
    bool failed = false;
    foundation::Error stepError;
    // No early return on failure: companions left by a database that is already gone are still
    // removed, though the call answers false.
    if (!foundation::FileManager::removeItemAtPath(path, &stepError)) keepFirst(error, failed, stepError);
    for (const std::string& companion : databaseCompanionPaths(path)) {
        // An absent companion is normal, but removing a missing file counts as an error.
        if (!foundation::FileManager::fileExistsAtPath(companion)) continue;
        stepError = foundation::Error();
        if (!foundation::FileManager::removeItemAtPath(companion, &stepError)) keepFirst(error, failed, stepError);
    }
    return !failed;
}

bool moveDatabase(const std::string& path, const std::string& destination, foundation::Error* error) {
    return foundation::FileManager::moveItemWithCompanions(path, destination, databaseCompanionSuffixes(), error);
}

std::optional<std::string> moveDatabaseAside(const std::string& path, foundation::Error* error) {
    return foundation::FileManager::moveDamagedFileAside(path, databaseCompanionSuffixes(), error);
}

}  // namespace sqlite
