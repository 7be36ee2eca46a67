#pragma once
// DAVEnvironmentInfo: the device questions every upload bundle answers.
//
// - deviceModel: the hardware model (DAVAEU::deviceModel, the machine name the kernel
//   reports), read on the first call and kept; an empty one logs 14000 "Failed to get
//   device model" (level 1, the system error text as context) that once.
// - deviceOSVersion: the device's system version (uikit::UIDevice), read on every call.
// - userDefaultLanguage: the first preferred language, lower-cased; none logs 14001
//   "Failed to get preferred language" (level 1) and answers nothing.
// - timeZoneOffsetMinutes: the local time zone's offset from GMT now (on the installed
//   clock), in minutes truncated toward zero.
// Safe from any thread.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/dispatch/Mutex.h"

class DAVEnvironmentInfo {
public:
    static std::shared_ptr<DAVEnvironmentInfo> sharedInstance();

    std::string deviceModel();
    std::string deviceOSVersion() const;
    std::optional<std::string> userDefaultLanguage() const;
    int timeZoneOffsetMinutes() const;

    // Test-only: the next sharedInstance() is a new object that reads the model again
    // (called by measurement_engine::resetForTesting).
    static void resetForTesting();

private:
    dispatch::Mutex mutex_;
    std::optional<std::string> deviceModel_ GUARDED_BY(mutex_);  // set by the first deviceModel()
};
