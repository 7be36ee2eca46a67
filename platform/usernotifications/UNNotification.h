#pragma once
// The notification records: content (texts, the payload's user info and the attached
// files), the request that carries it, the delivered notification and the user's response
// to it. Content is plain data; UNMutableNotificationContent is the copy a notification
// service extension changes before the notification is shown.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"
#include "platform/runtime/Object.h"
#include "platform/time/Date.h"
#include "platform/usernotifications/UNNotificationAttachment.h"

namespace usernotifications {

// The action of a plain tap on a notification.
inline constexpr const char* UNNotificationDefaultActionIdentifier = "UNNotificationDefaultActionIdentifier";
inline constexpr const char* UNNotificationDismissActionIdentifier = "UNNotificationDismissActionIdentifier";

class UNNotificationContent : public runtime::Object {
public:
    std::string title;
    std::string subtitle;
    std::string body;
    std::optional<long> badge;
    foundation::Dictionary userInfo;
    std::vector<std::shared_ptr<const UNNotificationAttachment>> attachments;
};

class UNMutableNotificationContent : public UNNotificationContent {
public:
    UNMutableNotificationContent() = default;
    explicit UNMutableNotificationContent(const UNNotificationContent& content) : UNNotificationContent(content) {}
};

class UNNotificationRequest : public runtime::Object {
public:
    UNNotificationRequest(std::string identifier, std::shared_ptr<const UNNotificationContent> content)
        : identifier_(std::move(identifier)), content_(std::move(content)) {}

    const std::string& identifier() const { return identifier_; }
    const UNNotificationContent& content() const { return *content_; }

private:
    std::string identifier_;
    std::shared_ptr<const UNNotificationContent> content_;
};

class UNNotification : public runtime::Object {
public:
    UNNotification(std::shared_ptr<const UNNotificationRequest> request, foundation::Date date)
        : request_(std::move(request)), date_(date) {}

    const UNNotificationRequest& request() const { return *request_; }
    foundation::Date date() const { return date_; }

private:
    std::shared_ptr<const UNNotificationRequest> request_;
    foundation::Date date_;
};

class UNNotificationResponse : public runtime::Object {
public:
    UNNotificationResponse(std::shared_ptr<const UNNotification> notification, std::string actionIdentifier)
        : notification_(std::move(notification)), actionIdentifier_(std::move(actionIdentifier)) {}

    const UNNotification& notification() const { return *notification_; }
    const std::string& actionIdentifier() const { return actionIdentifier_; }

private:
    std::shared_ptr<const UNNotification> notification_;
    std::string actionIdentifier_;
};

// A notification made from a remote payload: title and body from "aps" → "alert"
// (an alert dictionary's "title"/"body", or a plain-text alert as the body), badge
// from "aps" → "badge", and the whole payload as user info.
std::shared_ptr<UNNotification> notificationFromRemotePayload(const foundation::Dictionary& payload,
                                                              std::string identifier, foundation::Date date);

}  // namespace usernotifications
