#include "platform/sqlite/DatabaseFiles.h"

#include <array>

#include "platform/foundation/FileManager.h"

namespace sqlite {
namespace {

constexpr std::array<const char*, 3> kCompanionSuffixes = {"-wal", "-shm", "-journal"};

// Keeps the first error of a run of steps.
void keepFirst(foundation::Error* error, bool& failed, const foundation::Error& stepError) {
    if (!failed && error) *error = stepError;
    failed = true;
}

}  // namespace

std::vector<std::string> databaseCompanionPaths(const std::string& path) {
    std::vector<std::string> paths;
    for (const char* suffix : kCompanionSuffixes) paths.push_back(path + suffix);
    return paths;
}

bool removeDatabase(const std::string& path, foundation::Error* error) {
    // No name, no companions to look for: "-wal" alone would be a file of the working folder.
    if (path.empty()) return foundation::FileManager::removeItemAtPath(path, error);
    bool failed = false;
    foundation::Error stepError;
    if (!foundation::FileManager::removeItemAtPath(path, &stepError)) keepFirst(error, failed, stepError);
    for (const std::string& companion : databaseCompanionPaths(path)) {
        if (!foundation::FileManager::fileExistsAtPath(companion)) continue;
        stepError = foundation::Error();
        if (!foundation::FileManager::removeItemAtPath(companion, &stepError)) keepFirst(error, failed, stepError);
    }
    return !failed;
}

bool moveDatabase(const std::string& path, const std::string& destination, foundation::Error* error) {
    if (path.empty() || destination.empty() || foundation::FileManager::fileExistsAtPath(destination)) {
        return foundation::FileManager::moveItemAtPath(path, destination, error);
    }
    // Companions at the destination without their database belong to none: left there, a
    // log would be read into the database that arrives.
    for (const std::string& stale : databaseCompanionPaths(destination)) {
        if (foundation::FileManager::fileExistsAtPath(stale)) (void)foundation::FileManager::removeItemAtPath(stale);
    }
    if (!foundation::FileManager::moveItemAtPath(path, destination, error)) return false;
    for (const char* suffix : kCompanionSuffixes) {
        const std::string companion = path + suffix;
        if (!foundation::FileManager::fileExistsAtPath(companion)) continue;
        if (!foundation::FileManager::moveItemAtPath(companion, destination + suffix)) {
            (void)foundation::FileManager::removeItemAtPath(companion);  // its database has gone
        }
    }
    return true;
}

}  // namespace sqlite
