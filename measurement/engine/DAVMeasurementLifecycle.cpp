// The background task and the application's life cycle, and the network object's log lines.

#include <atomic>
#include <cmath>
#include <memory>

#include "measurement/analytics/DAVAnalytics.h"
#include "measurement/engine/DAVMeasurement.h"
#include "measurement/foundation/DAVAEU.h"
#include "platform/foundation/RunLoop.h"
#include "platform/time/Clock.h"
#include "platform/uikit/UIApplication.h"

namespace {

constexpr const char kBackgroundTaskName[] = "DAVAnalyticsMeasurementBackgroundTask";
// A configuration this old is fetched again when the app becomes active (with internal
// events blacklisted).
constexpr double kDAVRemoteConfigRefreshBlacklistTimeInterval = 604800;
// How long termination waits for the worker queue to fold the database's log into its file.
constexpr double kDAVTerminationCheckpointWait = 5;

std::shared_ptr<uikit::UIApplication> sharedApplication() {
    return std::dynamic_pointer_cast<uikit::UIApplication>(DAVAEU::sharedApplication());
}

// The network object's levels (3 error ... 7 debug) as the monitor's.
int64_t monitorLevelFromNetworkLevel(int level) {
    switch (level) {
        case 3: return 1;
        case 4: return 4;
        case 5: return 3;
        case 6: return 6;
        case 7: return 7;
        default: return 3;
    }
}

}  // namespace

void DAVMeasurement::handleAppWillResignActiveEvent(const foundation::Notification&) {
    persistedConfig_->synchronizeToDisk();
    monitor()->saveHealthRecordNow();
    std::weak_ptr<DAVMeasurement> weakSelf = std::static_pointer_cast<DAVMeasurement>(shared_from_this());
    scheduler_->scheduleOnWorkerQueueBlockID("DAVMeasurement:checkpoint", [weakSelf] {
        auto self = weakSelf.lock();
        if (auto database = self ? self->database() : nullptr) (void)database->checkpoint();
    });
    if (!remoteConfig()->uploadWhenAppInBackgroundEnabled()) return;
    auto monitor = DAVMeasurement::monitor();
    monitor->logWithLevel(7, 23144, "App will resign active state. Scheduling data upload");
    uikit::UIBackgroundTaskIdentifier task = uikit::UIBackgroundTaskInvalid;
    if (auto application = sharedApplication()) {
        task = application->beginBackgroundTaskWithName(kBackgroundTaskName, [weakSelf] {
            if (auto self = weakSelf.lock()) self->backgroundTask_.end();
        });
    }
    backgroundTask_.swap(task);
    monitor->logWithLevel(7, 23145, "Background task started. Task ID",
                          foundation::Value(static_cast<unsigned long long>(task)));
    // Behind the analytics work already queued, so what the app logged last goes too.
    DAVAnalytics::dispatchAsyncOnSerialQueue([weakSelf] {
        auto self = weakSelf.lock();
        if (!self) return;
        self->scheduler_->scheduleOnWorkerQueueBlockID("DAVMeasurement:4342", [weakSelf] {
            if (auto self = weakSelf.lock()) self->uploader_.uploadData();
        });
    });
}

void DAVMeasurement::handleAppWillEnterForegroundNotification(const foundation::Notification&) {
    backgroundTask_.end();
}

void DAVMeasurement::handleAppWillTerminateEvent(const foundation::Notification&) {
    monitor()->saveHealthRecordNow();
    // The process ends once this returns: the log is folded into the file first, behind the
    // work already queued, so the file alone holds every stored row (a copy of it, or a lost
    // log, loses nothing). The connection stays open: a write of the last moments still goes
    // to the log, which survives the process. The main queue is served while this waits, as
    // work queued before may hop onto it.
    std::weak_ptr<DAVMeasurement> weakSelf = std::static_pointer_cast<DAVMeasurement>(shared_from_this());
    auto folded = std::make_shared<std::atomic<bool>>(false);
    auto succeeded = std::make_shared<std::atomic<bool>>(true);
    scheduler_->scheduleOnWorkerQueueBlockID("DAVMeasurement:terminate", [weakSelf, folded, succeeded] {
        auto self = weakSelf.lock();
        auto database = self ? self->database() : nullptr;
        if (self) self->intakeFront_.processEnds();
        if (database) succeeded->store(database->checkpoint());
        if (self) self->intakeFront_.progress().processEnds();
        folded->store(true);
    });
    const bool ended =
        foundation::RunLoop::main().runUntil([folded] { return folded->load(); }, kDAVTerminationCheckpointWait);
    if (!ended || !succeeded->load()) {
        monitor()->logWithLevel(4, 23146, "Database log not folded into the file at termination. Finished in time",
                                foundation::Value(ended));
    }
}

void DAVMeasurement::handleAppDidBecomeActiveEvent(const foundation::Notification&) {
    if (!remoteConfig()->blacklistInternal()) return;
    std::weak_ptr<DAVMeasurement> weakSelf = std::static_pointer_cast<DAVMeasurement>(shared_from_this());
    scheduler_->scheduleOnWorkerQueueBlockID("DAVMeasurement:4302", [weakSelf] {
        auto self = weakSelf.lock();
        if (!self) return;
        // Absolute: a clock set back counts as far from the last update as one set forward.
        const double age =
            std::fabs(foundation::Clock::current()->now() - remoteConfig()->lastRemoteConfigUpdateTimestamp());
        if (age < kDAVRemoteConfigRefreshBlacklistTimeInterval) return;
        if (self->uploader_.isNetworkReadyForRequest()) {
            self->uploader_.fetchRemoteConfig();
        } else {
            monitor()->logWithLevel(7, 23143, "Network operation is pending. Ignoring request to fetch configuration");
        }
    });
}

void DAVMeasurement::DUROzozure_logWithLevel(int level, int64_t messageCode, const std::string& message) {
    DUROzozure_logWithLevel(level, messageCode, message, foundation::Array());
}

void DAVMeasurement::DUROzozure_logWithLevel(int level, int64_t messageCode, const std::string& message,
                                             const foundation::Value& context) {
    foundation::Array contexts;
    if (!context.isNull()) contexts.push_back(context);
    DUROzozure_logWithLevel(level, messageCode, message, contexts);
}

void DAVMeasurement::DUROzozure_logWithLevel(int level, int64_t messageCode, const std::string& message,
                                             const foundation::Array& contexts) {
    monitor()->logWithLevelMessageCodeMessageContexts(monitorLevelFromNetworkLevel(level), messageCode, message,
                                                      contexts);
}
