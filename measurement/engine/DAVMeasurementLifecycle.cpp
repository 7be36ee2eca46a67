// The background task and the application's life cycle, and the network object's log
// lines. The background task's identifier is only kept so far; the handlers and the log
// lines come with the purchase filter and the life-cycle handling.

#include "measurement/engine/DAVMeasurement.h"

void DAVMeasurement::swapBackgroundTaskWithNewTaskID(uint64_t taskID) { backgroundUpdateTask_ = taskID; }

void DAVMeasurement::terminateBackgroundTask() {}

void DAVMeasurement::handleAppDidBecomeActiveEvent(const foundation::Notification&) {}

void DAVMeasurement::handleAppWillEnterForegroundNotification(const foundation::Notification&) {}

void DAVMeasurement::handleAppWillResignActiveEvent(const foundation::Notification&) {}

void DAVMeasurement::DUROzozure_logWithLevel(int, int64_t, const std::string&) {}

void DAVMeasurement::DUROzozure_logWithLevel(int, int64_t, const std::string&, const foundation::Value&) {}

void DAVMeasurement::DUROzozure_logWithLevel(int, int64_t, const std::string&, const foundation::Array&) {}
