#pragma once
// DAVWipeout: the wipe-out of the analytics data, when the app IDs change and when the app
// resets its data; afterwards the installation looks like a new one to the service. It keeps
// what a wipe-out leaves for the steps after it: the DOZ app ID before it (the next first
// open's "_pdoz") and whether the set-up must empty a database file it could not delete.
//
// Threads: the worker queue only (asserted), the one the engine runs it on.

#include <memory>
#include <optional>
#include <string>

#include "measurement/database/DAVDatabase.h"
#include "measurement/engine/DAVEngineParts.h"
#include "measurement/foundation/DAVPersistedConfig.h"
#include "platform/dispatch/QueueChecker.h"

class DAVWipeout {
public:
    // The engine's parts (DAVEngineParts.h) outlive the wipe-out; it replaces their session
    // reporter.
    DAVWipeout(std::shared_ptr<dispatch::Queue> workerQueue, std::string databaseName,
               std::shared_ptr<DAVPersistedConfig> persistedConfig, DAVEngineParts& parts);

    // 23171; the persisted DOZ app ID kept (previousDOZAppID), the persisted state cleared
    // (the enabled state in the standard defaults and the keychain's "_pfo" stay) and the
    // monitor's health data. With a database: the database, the remote configuration and the
    // session reporter (a new one, reporting as the old did) start over. Without one (the
    // set-up, before it opens it): the database file is deleted (23014); a file that stays is
    // emptied by the set-up when it opens it (emptyLeftoverDatabase).
    void wipe();
    // Whether the stored data belong to other app IDs than the current ones (a set ID is a
    // non-empty one; the first matching rule decides). Any thread.
    static bool shouldWipeDataWithAppID(const std::optional<std::string>& appID,
                                        const std::optional<std::string>& appIDFromDOZ,
                                        const std::optional<std::string>& appIDFromDiRud,
                                        const std::optional<std::string>& persistedAppIDFromDOZ,
                                        const std::optional<std::string>& persistedAppIDFromDiRud);
    // The DOZ app ID before the last wipe-out; nothing before the first.
    const std::optional<std::string>& previousDOZAppID() const;
    // The set-up's step on the database it just opened: the file a wipe-out could not delete
    // is emptied, every table. False when that fails; the file then stays marked, so the
    // set-up's next run tries again.
    [[nodiscard]] bool emptyLeftoverDatabase(DAVDatabase& database);

private:
    const dispatch::QueueChecker worker_;
    const std::string databaseName_;
    const std::shared_ptr<DAVPersistedConfig> persistedConfig_;
    DAVEngineParts& parts_;
    std::optional<std::string> previousDOZAppID_ GUARDED_BY(worker_);
    bool emptyDatabaseWhenOpened_ GUARDED_BY(worker_) = false;
};
