// The wipe-out of analytics data when the app IDs change or the app resets its data, and
// what it leaves for the set-up and the next first open.

#include "measurement/engine/DAVWipeout.h"

#include <algorithm>
#include <charconv>

#include "measurement/engine/DAVIntakeLog.h"
#include "measurement/engine/DAVRemoteConfig.h"
#include "measurement/foundation/DAVError.h"
#include "measurement/foundation/DAVFilePaths.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/RegularFile.h"
#include "platform/sqlite/DatabaseFiles.h"

namespace {

using foundation::Value;

// An app ID is short printable text; a mark longer than this was not written as one.
constexpr uint64_t kMostMarkBytes = 256;

// The generation below which every earlier process's intake log lies, whatever its number.
constexpr uint64_t kEveryEarlierLog = UINT64_MAX;

bool isSet(const std::optional<std::string>& text) { return text && !text->empty(); }

bool isPrintableText(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7f; });
}

// A generation as the mark writes it: decimal digits, nothing else.
std::optional<uint64_t> parseGeneration(std::string_view text) {
    uint64_t generation = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), generation);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return generation;
}

// What a mark holds: the DOZ app ID before the wipe-out (empty for none) and the generation
// below which the intake logs are of before it, if it names one.
struct MarkText {
    std::string appID;
    std::optional<uint64_t> logsBelow;
};

// A mark's text read; nothing for a file no mark is (another size, bytes no mark holds).
std::optional<MarkText> readMark(const foundation::RegularFile& file) {
    if (!file.isOpen() || file.size() > kMostMarkBytes) return std::nullopt;
    std::string text(file.size(), '\0');
    if (!text.empty() && !file.readAt(0, text.data(), text.size())) return std::nullopt;
    // The app ID, then (a mark that names logs) a line of the generation they are below.
    const size_t lineEnd = text.find('\n');
    MarkText mark{text.substr(0, lineEnd), std::nullopt};
    if (lineEnd != std::string::npos) {
        mark.logsBelow = parseGeneration(std::string_view(text).substr(lineEnd + 1));
        if (!mark.logsBelow) return std::nullopt;
    }
    if (!isPrintableText(mark.appID)) return std::nullopt;
    return mark;
}

struct StepObserver {
    dispatch::Mutex mutex;
    std::function<void(std::string_view)> observer GUARDED_BY(mutex);
};
StepObserver& stepObserver() {
    static foundation::NeverDestroyed<StepObserver> observer;
    return *observer;
}

}  // namespace

std::optional<uint64_t> DAVWipeoutMarkedLogsBelow(const std::string& path) {
    const auto mark = readMark(foundation::RegularFile::open(path));
    return mark ? mark->logsBelow : std::nullopt;
}

DAVWipeout::DAVWipeout(std::shared_ptr<dispatch::Queue> workerQueue, std::string databaseName,
                       std::shared_ptr<DAVPersistedConfig> persistedConfig, DAVEngineParts& parts)
    : worker_(std::move(workerQueue)), databaseName_(std::move(databaseName)),
      persistedConfig_(std::move(persistedConfig)), parts_(parts) {}

bool DAVWipeout::isUnfinished() {
    worker_.assertCurrent();
    lookForMark();
    return unfinished_;
}

bool DAVWipeout::isPending() {
    worker_.assertCurrent();
    return marked_ || databaseLeftOver_ || logsLeftOver_;
}

void DAVWipeout::wipe(std::optional<uint64_t> logsBelow) {
    worker_.assertCurrent();
    auto monitor = DAVMeasurementMonitor();
    monitor->logWithLevel(3, 23171, "App ID has been changed. Resetting Zod Azevazirodo data");
    lookForMark();
    // A mark on disk holds the app ID before the wipe-out it stands for: the persisted one may
    // already be the new app's. The logs it names are of before that wipe-out too.
    previousDOZAppID_ = marked_ ? markedDOZAppID_ : persistedConfig_->appIDFromDOZ();
    logsBelow_ = logsBelow ? logsBelow : marked_ ? markedLogsBelow_ : std::nullopt;
    unfinished_ = false;
    saidLogsLeftOver_ = saidMarkStays_ = false;
    (void)writeMark(false);
    reached("marked");
    // The database first: until its rows are gone the persisted app IDs, the trigger of the
    // set-up's wipe-out, stay too.
    auto database = parts_.database();
    if (database) {
        if (!database->reset()) databaseLeftOver_ = true;
    } else {
        const std::string path = DAVFilePathForDatabaseName(databaseName_);
        foundation::Error error;
        if (!sqlite::removeDatabase(path, &error)) {
            if (error) {
                monitor->logWithLevel(4, 23014, "Failed to delete old database file. Error", DAVErrorObject(error));
            }
            // The old rows must not go out under the identity that follows: finish empties the
            // file the set-up then opens.
            if (foundation::FileManager::fileExistsAtPath(path)) databaseLeftOver_ = true;
        }
    }
    reached("database wiped");
    // The deletion may have freed the room the mark lacked.
    if (!marked_) (void)writeMark(true);
    logsLeftOver_ = !removeLogs();
    reached("logs removed");
    persistedConfig_->clearValues();
    monitor->clearMonitoringData();
    reached("values cleared");
    if (!database) return;
    DAVRemoteConfig::current()->reset();
    auto reporter = DAVSessionReporter::initWithPersistedConfig(persistedConfig_);
    auto replaced = parts_.exchangeSessionReporter(reporter);
    // The new reporter goes on as the old one did: an enabled engine keeps its sessions.
    if (replaced) reporter->setReportingEnabled(replaced->isReportingEnabled());
}

const std::optional<std::string>& DAVWipeout::previousDOZAppID() const {
    worker_.assertCurrent();
    return previousDOZAppID_;
}

bool DAVWipeout::finish(DAVDatabase& database) {
    worker_.assertCurrent();
    if (!isPending()) return true;
    reached("finishing");
    if (!emptyDatabaseLeftOver(database)) return false;
    if (logsLeftOver_) {
        if (!removeLogs()) return false;
        logsLeftOver_ = false;
    }
    if (marked_) {
        const std::string path = markPath();
        foundation::Error error;
        if (foundation::FileManager::fileExistsAtPath(path) &&
            !foundation::FileManager::removeItemAtPath(path, &error)) {
            if (!std::exchange(saidMarkStays_, true)) {
                DAVMeasurementMonitor()->logWithLevel(
                    1, 23182, "Unable to remove the wipe-out's mark; the wipe-out is finished again later. Error",
                    DAVErrorObject(error));
            }
            return false;
        }
        marked_ = false;
        markedDOZAppID_.reset();
        markedLogsBelow_.reset();
    }
    reached("finished");
    return true;
}

bool DAVWipeout::emptyDatabaseLeftOver(DAVDatabase& database) {
    worker_.assertCurrent();
    if (databaseLeftOver_ && !database.emptyEveryTable()) return false;
    databaseLeftOver_ = false;
    return true;
}

bool DAVWipeout::removeLogs() {
    if (!logsBelow_) return true;
    // This process's own file is never of before it, whatever its number (a clock set back).
    const auto log = DAVIntakeLog::shared();
    const auto own = log ? std::optional(log->namedGeneration()) : std::nullopt;
    std::string error;
    if (DAVIntakeLog::removeEarlierFiles(foundation::Container::rootPath(), *logsBelow_, own, &error)) {
        bringMarkIntoRange(own);
        return true;
    }
    if (!std::exchange(saidLogsLeftOver_, true)) {
        DAVMeasurementMonitor()->logWithLevel(
            1, 23184,
            "Unable to remove an intake log of before the wipe-out; the wipe-out is finished again later. Error",
            Value(error));
    }
    return false;
}

void DAVWipeout::bringMarkIntoRange(std::optional<uint64_t> own) {
    if (!marked_ || !logsBelow_ || *logsBelow_ < DAVIntakeLog::kGenerationLimit) return;
    // Every file below it went: what is left is kept by it, named past 2^63 too, or this process's
    // own (or a later one's), which lies below it. Named by this process's own file (or just above
    // the files there), the mark keeps them all and takes nothing of a later start's.
    const auto below = own ? own : DAVIntakeLog::generationAboveFiles(foundation::Container::rootPath());
    if (!below) return;
    foundation::Error error;
    const std::string text = markedDOZAppID_.value_or("") + "\n" + std::to_string(*below);
    if (!foundation::FileManager::writeAtomically(markPath(), text, &error, 0600)) return;  // kept as it was
    logsBelow_ = markedLogsBelow_ = below;
}

std::string DAVWipeout::markPath() const {
    const std::string database = DAVFilePathForDatabaseName(databaseName_);
    return database.empty() ? database : database + kDAVWipeoutMarkSuffix;
}

void DAVWipeout::lookForMark() {
    if (lookedForMark_) return;
    lookedForMark_ = true;
    const std::string path = markPath();
    if (path.empty()) return;
    const auto file = foundation::RegularFile::open(path);
    if (!file.isOpen() && file.refusal() == foundation::RegularFile::Refusal::Missing) return;
    unfinished_ = marked_ = true;
    if (const auto mark = readMark(file)) {
        if (!mark->appID.empty()) markedDOZAppID_ = mark->appID;
        markedLogsBelow_ = mark->logsBelow;
        return;
    }
    // Whatever it holds, the wipe-out it stands for is finished: only what it was to keep is lost.
    // The logs it named are not known either. Kept, the calls of before it would be stored again
    // after it; so every earlier process's log is taken for one of before it, but where the
    // intake's own mark of a wipe-out for a new app ID stands, which tells that app's logs apart
    // (DAVIntakeLog.h) and is written where the wipe-out names no logs.
    std::optional<DAVIntakeLog::WipeOutMark> intakeMark;
    bool intakeMarkUnreadable = false;
    const bool intakeMarkRead =
        DAVIntakeLog::wipeOutMark(foundation::Container::rootPath(), intakeMark, intakeMarkUnreadable, nullptr);
    const bool logsTold = intakeMarkRead && intakeMark && intakeMark->appIDs;
    if (!logsTold) markedLogsBelow_ = kEveryEarlierLog;
    DAVMeasurementMonitor()->logWithLevel(4, 23183,
                                          logsTold ? "Unreadable wipe-out mark; the wipe-out is finished without "
                                                     "the app ID before it. File"
                                                   : "Unreadable wipe-out mark; the wipe-out is finished without "
                                                     "the app ID before it, and every earlier intake log is taken "
                                                     "for one of before it (its calls not taken in). File",
                                          Value(path));
}

bool DAVWipeout::writeMark(bool last) {
    // One already on disk keeps the app ID before the first of the wipe-outs it stands for.
    if (marked_) return true;
    const std::string path = markPath();
    std::string text = previousDOZAppID_.value_or("");
    if (logsBelow_) text += "\n" + std::to_string(*logsBelow_);
    foundation::Error error;
    if (!path.empty() && foundation::FileManager::writeAtomically(path, text, &error, 0600)) {
        marked_ = true;
        markedDOZAppID_ = previousDOZAppID_;
        markedLogsBelow_ = logsBelow_;
        return true;
    }
    if (last) {
        DAVMeasurementMonitor()->logWithLevel(
            4, 23181, "Unable to mark the wipe-out; a kill before it is finished may keep data of before it. Error",
            DAVErrorObject(error));
    }
    return false;
}

bool DAVWipeout::shouldWipeDataWithAppID(const std::optional<std::string>& appID,
                                         const std::optional<std::string>& appIDFromDOZ,
                                         const std::optional<std::string>& appIDFromDiRud,
                                         const std::optional<std::string>& persistedAppIDFromDOZ,
                                         const std::optional<std::string>& persistedAppIDFromDiRud) {
    if (isSet(appIDFromDOZ)) {
        if (isSet(persistedAppIDFromDOZ)) return *appIDFromDOZ != *persistedAppIDFromDOZ;
        if (!isSet(appIDFromDiRud) && isSet(persistedAppIDFromDiRud)) return true;
        if (isSet(appIDFromDiRud) && isSet(persistedAppIDFromDiRud)) return *appIDFromDiRud != *persistedAppIDFromDiRud;
        return false;
    }
    if (isSet(persistedAppIDFromDOZ) && isSet(appIDFromDiRud) && !isSet(persistedAppIDFromDiRud) && isSet(appID)) {
        return true;
    }
    if (isSet(persistedAppIDFromDiRud) && isSet(appID)) return *appID != *persistedAppIDFromDiRud;
    return false;
}

void DAVWipeout::observeStepsForTesting(std::function<void(std::string_view step)> observer) {
    auto& state = stepObserver();
    dispatch::MutexLock lock(state.mutex);
    state.observer = std::move(observer);
}

void DAVWipeout::reached(std::string_view step) {
    std::function<void(std::string_view)> observer;
    {
        auto& state = stepObserver();
        dispatch::MutexLock lock(state.mutex);
        observer = state.observer;
    }
    if (observer) observer(step);
}
