/*
 * Turns a remote payload into the chain of content, request and notification that the centre hands
 * to its delegate. Parts of the payload that are absent or of the wrong type are skipped, never
 * refused, so a notification always comes out.
 */
#include "platform/usernotifications/UNNotification.h"

namespace usernotifications {

std::shared_ptr<UNNotification> notificationFromRemotePayload(const foundation::Dictionary& payload,
                                                              std::string identifier, foundation::Date date) {
    auto content = std::make_shared<UNNotificationContent>();
    content->userInfo = payload;
    // Wrapped in a Value so the nested lookups below work the same at each level.
    foundation::Value whole(payload);
    if (const foundation::Value* aps = whole.find("aps")) {
        if (const foundation::Value* alert = aps->find("alert")) {
            if (alert->isString()) {
                content->body = *alert->string();
            } else {
                // Title and body are checked separately: an alert of {"title": 5, "body": "B"}
                // leaves the title empty and still sets the body to "B".
                if (const auto* title = alert->find("title"); title && title->isString())
                    content->title = *title->string();
                if (const auto* body = alert->find("body"); body && body->isString()) content->body = *body->string();
            }
        }
        // Read outside the alert branch, so a payload without an alert can still carry a badge.
        // With no number the optional stays empty, which differs from a badge of 0.
        if (const foundation::Value* badge = aps->find("badge"); badge && badge->isNumber()) {
            content->badge = long(badge->longLongValue());
        }
    }
    auto request = std::make_shared<UNNotificationRequest>(std::move(identifier), std::move(content));
    return std::make_shared<UNNotification>(std::move(request), date);
}

}  // namespace usernotifications
