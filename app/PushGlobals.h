#pragma once
// The push globals: what the last push said, in memory only. The notification-centre
// callbacks write them, the customer screen overwrites notificationObj from the
// framework's dialog data, and the attestation dialog reads the type and the body.
// Main thread only.

#include <optional>
#include <string>

struct NotificationObject {
    std::string title;
    std::string body;
    std::string id;
};

extern std::optional<std::string> notificationType;  // the last push's "type"
extern std::string notificationID;                   // the last push's "id"
extern std::optional<NotificationObject> notificationObj;
extern long callback_time;  // nothing writes it: always 0
