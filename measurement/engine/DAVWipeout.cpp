// The wipe-out of analytics data when the app IDs change or the app resets its data, and
// what it leaves for the set-up and the next first open.

#include "measurement/engine/DAVWipeout.h"

#include "measurement/engine/DAVRemoteConfig.h"
#include "measurement/foundation/DAVError.h"
#include "measurement/foundation/DAVFilePaths.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "platform/foundation/FileManager.h"
#include "platform/sqlite/DatabaseFiles.h"

namespace {

bool isSet(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

DAVWipeout::DAVWipeout(std::shared_ptr<dispatch::Queue> workerQueue, std::string databaseName,
                       std::shared_ptr<DAVPersistedConfig> persistedConfig, DAVEngineParts& parts)
    : worker_(std::move(workerQueue)), databaseName_(std::move(databaseName)),
      persistedConfig_(std::move(persistedConfig)), parts_(parts) {}

void DAVWipeout::wipe() {
    worker_.assertCurrent();
    auto monitor = DAVMeasurementMonitor();
    monitor->logWithLevel(3, 23171, "App ID has been changed. Resetting Zod Azevazirodo data");
    previousDOZAppID_ = persistedConfig_->appIDFromDOZ();
    persistedConfig_->clearValues();
    monitor->clearMonitoringData();
    if (auto database = parts_.database()) {
        database->reset();
        DAVRemoteConfig::current()->reset();
        auto reporter = DAVSessionReporter::initWithPersistedConfig(persistedConfig_);
        auto replaced = parts_.exchangeSessionReporter(reporter);
        // The new reporter goes on as the old one did: an enabled engine keeps its sessions.
        if (replaced) reporter->setReportingEnabled(replaced->isReportingEnabled());
        return;
    }
    // Before the set-up has opened the database: its file goes.
    const std::string path = DAVFilePathForDatabaseName(databaseName_);
    foundation::Error error;
    if (!sqlite::removeDatabase(path, &error)) {
        if (error) monitor->logWithLevel(4, 23014, "Failed to delete old database file. Error", DAVErrorObject(error));
        // The old rows must not go out under the identity that follows: the set-up empties
        // the file it then opens.
        emptyDatabaseWhenOpened_ = foundation::FileManager::fileExistsAtPath(path);
    }
}

const std::optional<std::string>& DAVWipeout::previousDOZAppID() const {
    worker_.assertCurrent();
    return previousDOZAppID_;
}

bool DAVWipeout::emptyLeftoverDatabase(DAVDatabase& database) {
    worker_.assertCurrent();
    if (!emptyDatabaseWhenOpened_) return true;
    if (!database.emptyEveryTable()) return false;
    emptyDatabaseWhenOpened_ = false;
    return true;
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
