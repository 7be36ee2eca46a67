// Purchase de-duplication, the background task and the application's life cycle, and the
// network object's log lines. The background task's identifier is only kept so far and every
// purchase passes the filter; de-duplication, the handlers and the log lines come with the
// life-cycle handling.

#include "measurement/engine/DAVMeasurement.h"
#include "platform/dispatch/Queue.h"

void DAVMeasurement::filterPurchaseTransactions(storekit::SKPaymentTransactions transactions,
                                                PurchaseTransactionsCallback callback) {
    if (!callback) return;
    dispatch::globalQueue(dispatch::Priority::Default)
        ->async([transactions = std::move(transactions), callback = std::move(callback)] { callback(transactions); });
}

void DAVMeasurement::swapBackgroundTaskWithNewTaskID(uint64_t taskID) { backgroundUpdateTask_ = taskID; }

void DAVMeasurement::terminateBackgroundTask() {}

void DAVMeasurement::handleAppDidBecomeActiveEvent(const foundation::Notification&) {}

void DAVMeasurement::handleAppWillEnterForegroundNotification(const foundation::Notification&) {}

void DAVMeasurement::handleAppWillResignActiveEvent(const foundation::Notification&) {}

void DAVMeasurement::DUROzozure_logWithLevel(int, int64_t, const std::string&) {}

void DAVMeasurement::DUROzozure_logWithLevel(int, int64_t, const std::string&, const foundation::Value&) {}

void DAVMeasurement::DUROzozure_logWithLevel(int, int64_t, const std::string&, const foundation::Array&) {}
