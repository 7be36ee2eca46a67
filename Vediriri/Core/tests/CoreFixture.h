#pragma once
// The fixture of the core's tests: a fresh app container and main bundle (AppFixture),
// the core reset before and after each test, and the logger's lines captured at the
// debug level.

#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Value.h"

#include "Vediriri/Core/Testing.h"
#include "Vediriri/Core/VEDLogger.h"
#include "platform/utilities/Logger.h"
#include "testing/AppFixture.h"

namespace vedtest::core {

// The XML property list of a dictionary, as a resource file holds it.
inline std::string plistText(const foundation::Dictionary& dictionary) {
    auto data = foundation::Value(dictionary).toPropertyList(foundation::Value::PropertyListFormat::XML);
    return std::string(data->begin(), data->end());
}

// Keeps every notification of one name posted while it lives.
class NotificationRecorder {
public:
    explicit NotificationRecorder(std::string name)
        : token_(foundation::NotificationCenter::defaultCenter().addObserver(
              std::move(name), foundation::Value(), [this](const foundation::Notification& notification) {
                  notifications_.push_back(notification);
                  if (onPost) onPost();
              })) {}
    ~NotificationRecorder() { foundation::NotificationCenter::defaultCenter().removeObserver(token_); }
    NotificationRecorder(const NotificationRecorder&) = delete;
    NotificationRecorder& operator=(const NotificationRecorder&) = delete;

    size_t count() const { return notifications_.size(); }
    const foundation::Notification& at(size_t index) const { return notifications_.at(index); }

    std::function<void()> onPost;  // called after each notification is kept

private:
    std::vector<foundation::Notification> notifications_;
    foundation::NotificationCenter::ObserverToken token_;
};

class CoreFixture : public vedtest::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        VEDSetLoggerLevel(VEDLoggerLevelDebug);
    }

    // The core as at start-up (as in a new process), logging at the debug level.
    void resetCore() {
        vediriri_core::resetForTesting();
        VEDSetLoggerLevel(VEDLoggerLevelDebug);
    }

    // The messages logged under a code, in order.
    std::vector<std::string> messagesWithCode(const std::string& code) const {
        std::vector<std::string> messages;
        for (const auto& entry : log.entriesWithCode(code)) messages.push_back(entry.message);
        return messages;
    }

    utilities::LoggerCapture log;
};

}  // namespace vedtest::core
