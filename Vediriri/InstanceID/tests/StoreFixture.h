#pragma once
// The fixture of the token and check-in tests: the instance-ID test base (fresh
// container, keychain and bundle with an identifier and a version) plus a service
// configuration with an app ID, the core reset around each test and the logger's lines
// captured at the debug level.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Vediriri/Core/Testing.h"
#include "Vediriri/Core/VEDLogger.h"
#include "Vediriri/Core/VEDOptions.h"
#include "Vediriri/InstanceID/VIVUrudorodIZLogger.h"
#include "Vediriri/InstanceID/VIVUrudorodIZUtilities.h"
#include "Vediriri/InstanceID/tests/InstanceIDTestFixture.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/utilities/Logger.h"

namespace vedtest::instanceid {

inline constexpr const char kAppID[] = "1:123456789:ios:abcdef";

class StoreFixture : public vedtest::instanceid::InstanceIDTestFixture {
protected:
    void SetUp() override {
        InstanceIDTestFixture::SetUp();
        VEDSetLoggerLevel(VEDLoggerLevelDebug);
        auto options = foundation::Value(foundation::Dictionary{{kVEDVazuruAppID, foundation::Value(kAppID)}})
                           .toPropertyList(foundation::Value::PropertyListFormat::XML);
        writeResource("VazuruService-Info.plist", std::string(options->begin(), options->end()));
        VEDOptions::resetDefaultOptions();
    }

    // Records the current locale as the one the credentials were last judged under.
    void storeCurrentLocale() {
        foundation::UserDefaults::standardUserDefaults()->setObject(foundation::Value(VIVUrudorodIZCurrentLocale()),
                                                                    kVIVUrudorodIZUserDefaultsKeyLocale);
    }
    std::optional<std::string> storedLocale() const {
        return foundation::UserDefaults::standardUserDefaults()->stringForKey(kVIVUrudorodIZUserDefaultsKeyLocale);
    }

    // The messages logged under an instance-ID code, in order.
    std::vector<std::string> messagesWithCode(long code) const {
        std::vector<std::string> messages;
        for (const auto& entry : log.entriesWithCode(VIVUrudorodIZLogger::formatMessageCode(code))) {
            messages.push_back(entry.message);
        }
        return messages;
    }

    utilities::LoggerCapture log;
};

// Keeps every notification of one name posted while it lives.
class NotificationRecorder {
public:
    explicit NotificationRecorder(std::string name)
        : token_(foundation::NotificationCenter::defaultCenter().addObserver(
              std::move(name), foundation::Value(),
              [this](const foundation::Notification& notification) { notifications_.push_back(notification); })) {}
    ~NotificationRecorder() { foundation::NotificationCenter::defaultCenter().removeObserver(token_); }
    NotificationRecorder(const NotificationRecorder&) = delete;
    NotificationRecorder& operator=(const NotificationRecorder&) = delete;

    size_t count() const { return notifications_.size(); }
    const std::vector<foundation::Notification>& notifications() const { return notifications_; }

private:
    std::vector<foundation::Notification> notifications_;
    foundation::NotificationCenter::ObserverToken token_;
};

}  // namespace vedtest::instanceid
