// The internal-state files of VEDDiagnostics: the install identifier and the heartbeat
// date, in "<Application Support>/Vazuru/VAVIze".

#include "diagnostics/VEDDiagnostics.h"
#include "diagnostics/VEDDiagnosticsDateFileStorage.h"
#include "diagnostics/VEDDiagnosticsState.h"

#include "Vediriri/Core/VEDLogger.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Text.h"
#include "platform/foundation/UUID.h"

namespace diagnostics {

// The state is made on first use and never deleted, so code that runs during process exit can
// still lock its mutexes.
DiagnosticsState& diagnosticsState() {
    static DiagnosticsState* state = new DiagnosticsState;  // lives for the process
    return *state;
}

}  // namespace diagnostics

namespace {

std::string internalStateDirectory() {
    auto paths = foundation::NSSearchPathForDirectoriesInDomains(foundation::NSApplicationSupportDirectory,
                                                                 foundation::NSUserDomainMask, true);
    return (paths.empty() ? std::string() : paths.back()) + "/Vazuru/VAVIze";
}

// The two below run inside the class lock, so that installString can read, make and write
// its file in one section.

std::optional<std::string> internalStatePath(const std::string& name) REQUIRES(VEDDiagnostics::classLock()) {
    const std::string directory = internalStateDirectory();
    bool isDirectory = false;
    if (!foundation::FileManager::fileExistsAtPath(directory, &isDirectory)) {
        foundation::Error error;
        // The parent "Vazuru" may be missing as well, so the call asks for intermediate
        // directories too.
        if (!foundation::FileManager::createDirectoryAtPath(directory, true, &error)) {
            VEDLogWarning(kVEDLoggerCore, "I-COR100001", "Unable to create internal state storage: %@", error);
            return std::nullopt;
        }
    }
    return directory + "/" + name;
}

// Success means that the text is on disk. A failed backup exclusion is only warned about, since
// the file itself is usable.
bool writeInternalState(const std::string& string, const std::string& path) REQUIRES(VEDDiagnostics::classLock()) {
    foundation::Error error;
    if (!foundation::FileManager::writeAtomically(path, string, &error)) {
        VEDLogWarning(kVEDLoggerCore, "I-COR100004", "Unable to persist internal state: %@", error);
        return false;
    }
    // The exclusion belongs to the file, and an atomic write puts a new file in place of the old
    // one, so it is set again after each write.
    if (!foundation::FileManager::setExcludedFromBackup(path, true, &error)) {
        VEDLogWarning(kVEDLoggerCore, "I-COR100003", "Unable to update internal resource: %@", error);
    }
    return true;
}

}  // namespace

// Every path to an internal-state file that writes goes through this one mutex. Like the state
// above, it is never deleted.
dispatch::Mutex& VEDDiagnostics::classLock() {
    static dispatch::Mutex* lock = new dispatch::Mutex;
    return *lock;
}

// Takes the class lock itself, so code already holding it must call internalStatePath instead.
std::optional<std::string> VEDDiagnostics::filePathURLWithName(const std::string& name) {
    dispatch::MutexLock lock(classLock());
    return internalStatePath(name);
}

// Takes no lock, which is what lets installString call it inside its own locked section. An empty
// file gives an empty string, while a missing or non-UTF-8 file gives nothing.
std::optional<std::string> VEDDiagnostics::stringAtURL(const std::string& path) {
    auto bytes = foundation::FileManager::contentsAtPath(path);
    if (!bytes) return std::nullopt;
    std::string text(bytes->begin(), bytes->end());
    if (!foundation::isValidUTF8(text)) return std::nullopt;
    return text;
}

bool VEDDiagnostics::writeString(const std::string& string, const std::string& path) {
    dispatch::MutexLock lock(classLock());
    return writeInternalState(string, path);
}

// Returns the stored identifier, or makes and stores a new one when the file is missing, empty or
// not UTF-8. The lock spans the read and the write; otherwise two first callers could each make an
// identifier and one would return a value that was then overwritten.
std::optional<std::string> VEDDiagnostics::installString() {
    dispatch::MutexLock lock(classLock());
    auto path = internalStatePath(kVEDDiagnosticsInstallFileName);
    if (!path || path->empty()) return std::nullopt;
    if (auto stored = stringAtURL(*path); stored && !stored->empty()) return stored;
    std::string identifier = foundation::UUID().UUIDString();
    // An identifier that could not be stored is not handed out, because the next call would make a
    // different one. The report then has no install identifier.
    if (!writeInternalState(identifier, *path)) return std::nullopt;
    return identifier;
}

// Looks in the cache, builds the storage without holding state.mutex, then stores it. The building
// step takes the class lock and touches the disk, so it stays outside the state mutex.
std::shared_ptr<VEDDiagnosticsDateFileStorage> VEDDiagnostics::heartbeatDateStorage() {
    auto& state = diagnostics::diagnosticsState();
    {
        dispatch::MutexLock lock(state.mutex);
        if (state.heartbeatDateStorage) return *state.heartbeatDateStorage;
    }
    auto storage =
        VEDDiagnosticsDateFileStorage::initWithFileURL(filePathURLWithName(kVEDDiagnosticsHeartbeatFileName));
    dispatch::MutexLock lock(state.mutex);
    // Two threads may both get here with a storage; the first one is kept and both callers receive
    // it. A null storage, from a path that could not be made, is cached as well, so the directory
    // is not tried again until the state is reset.
    if (!state.heartbeatDateStorage) state.heartbeatDateStorage = std::move(storage);
    return *state.heartbeatDateStorage;
}
