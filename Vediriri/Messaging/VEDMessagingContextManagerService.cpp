/*
 * Decides what becomes of a message that carries a local start time, and turns it into a local
 * notification when that is still due. isContextManagerMessage only tests for a start;
 * handleContextManagerMessage repeats the test, logs and passes the message to
 * handleContextManagerLocalTimeMessage, which parses the times and compares them with the clock.
 * The two outcomes that schedule differ only in the fire date given to
 * scheduleLocalNotificationForMessage, which fills the notification and takes its user info from
 * parseDataFromMessage. The boolean answer tells whether the times could be read, not whether
 * something was scheduled.
 */
#include "Vediriri/Messaging/VEDMessagingContextManagerService.h"

#include "Vediriri/Messaging/VEDMessagingLogger.h"
#include "Vediriri/Messaging/VEDMessagingUtilities.h"
#include "platform/foundation/DateFormatter.h"
#include "platform/uikit/VZUAppDelegateSwizzler.h"

namespace {

constexpr const char kLocalTimeFormat[] = "yyyy-MM-dd HH:mm:ss";
constexpr double kLocalTimeDelayAfterStart = 10.0;

// The pointer refers into `message` and must not outlive it; null means the key is absent, while a
// stored null value still gives a pointer.
const foundation::Value* localTimeValue(const foundation::Dictionary& message, std::string_view key) {
    const auto found = message.find(key);
    return found == message.end() ? nullptr : &found->second;
}

// A start or end present: a non-empty string, or any other non-null value (not readable).
bool hasLocalTime(const foundation::Value* value) {
    return value && !value->isNull() && (!value->isString() || !value->string()->empty());
}

// A new formatter for each reading: the text is read in the local zone of that moment.
std::optional<foundation::Date> localTimeDate(const foundation::Value& value) {
    // Numbers, nulls and other types end here, so string() is dereferenced only for a string.
    if (!value.isString()) return std::nullopt;
    return foundation::DateFormatter(kLocalTimeFormat).dateFromString(*value.string());
}

// The value under `key` when it is a non-empty string.
const std::string* notificationText(const foundation::Dictionary& message, std::string_view key) {
    const auto found = message.find(key);
    if (found == message.end() || !found->second.isString() || found->second.string()->empty()) return nullptr;
    return found->second.string();
}

}  // namespace

bool VEDMessagingContextManagerService::isContextManagerMessage(const foundation::Dictionary& message) {
    // Presence is enough: a start of "soon" passes here and is refused later, when it is parsed.
    if (hasLocalTime(localTimeValue(message, kVEDMessagingContextManagerLocalTimeStart))) return true;
    VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeContextManagerService000,
                                             "Received message missing local start time, dropped.");
    return false;
}

bool VEDMessagingContextManagerService::handleContextManagerMessage(const foundation::Dictionary& message) {
    const auto* start = localTimeValue(message, kVEDMessagingContextManagerLocalTimeStart);
    // Past this test `start` is not a null pointer, which the dereference in the log call relies
    // on.
    if (!hasLocalTime(start)) return false;
    VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeContextManagerService001,
                                             "%@ Received context manager message with local time %@",
                                             "VEDMessagingAnalytics", *start);
    return handleContextManagerLocalTimeMessage(message);
}

bool VEDMessagingContextManagerService::handleContextManagerLocalTimeMessage(const foundation::Dictionary& message) {
    const auto* startValue = localTimeValue(message, kVEDMessagingContextManagerLocalTimeStart);
    // This method can be called directly, so the start may be absent here; that case and an
    // unreadable text both end as nullopt.
    const auto start = startValue ? localTimeDate(*startValue) : std::nullopt;
    if (!start) {
        VEDMessagingSharedLogger()->logFuncError(__func__, kVEDMessagingMessageCodeContextManagerService002,
                                                 "Invalid local start date format %@. Message dropped",
                                                 startValue ? *startValue : foundation::Value());
        return false;
    }
    // One reading of the clock serves both comparisons and the delayed fire date, so they cannot
    // disagree.
    const auto now = foundation::Date::now();
    if (now < *start) {
        // The end is not looked at on this path, so an unreadable end does not stop a message
        // whose start is ahead.
        scheduleLocalNotificationForMessage(message, *start);
        return true;
    }
    const auto* endValue = localTimeValue(message, kVEDMessagingContextManagerLocalTimeEnd);
    // Only an absent key means "no end"; a null value is present, fails to parse and takes the
    // error path below.
    if (!endValue) {
        VEDMessagingSharedLogger()->logFuncInfo(__func__, kVEDMessagingMessageCodeContextManagerService003,
                                                "No end date specified for message, start date elapsed. Message "
                                                "dropped.");
        return true;
    }
    const auto end = localTimeDate(*endValue);
    if (!end) {
        VEDMessagingSharedLogger()->logFuncError(__func__, kVEDMessagingMessageCodeContextManagerService004,
                                                 "Invalid local end date format %@. Message dropped", *endValue);
        return false;
    }
    if (*end < now) {
        VEDMessagingSharedLogger()->logFuncInfo(__func__, kVEDMessagingMessageCodeContextManagerService005,
                                                "End date %@ has already passed. Message dropped.", *endValue);
        return true;
    }
    // With start 09:00:00, end 10:00:00 and now 09:30:00, the notification fires at 09:30:10.
    scheduleLocalNotificationForMessage(message, now.dateByAddingTimeInterval(kLocalTimeDelayAfterStart));
    return true;
}

void VEDMessagingContextManagerService::scheduleLocalNotificationForMessage(const foundation::Dictionary& message,
                                                                            foundation::Date date) {
    uikit::UILocalNotification notification;
    notification.timeZone = foundation::TimeZone::local();
    notification.fireDate = date;
    if (const auto* body = notificationText(message, kVEDMessagingContextManagerBodyKey)) {
        notification.alertBody = *body;
    }
    if (const auto* title = notificationText(message, kVEDMessagingContextManagerTitleKey)) {
        notification.alertTitle = *title;
    }
    // Unlike body and title, an empty sound string is copied too.
    if (const auto sound = message.find(kVEDMessagingContextManagerSoundKey);
        sound != message.end() && sound->second.isString()) {
        notification.soundName = *sound->second.string();
    }
    // The badge has no type check here; without the key the notification keeps its default number.
    if (const auto badge = message.find(kVEDMessagingContextManagerBadgeKey); badge != message.end()) {
        notification.applicationIconBadgeNumber = long(VEDMessagingIntegerValue(badge->second));
    }
    if (const auto category = message.find(kVEDMessagingContextManagerCategoryKey);
        category != message.end() && category->second.isString()) {
        notification.category = *category->second.string();
    }
    // The display keys are copied into the user info as well, since only the keys
    // parseDataFromMessage skips are left out.
    notification.userInfo = parseDataFromMessage(message);
    // Without an application the notification is discarded on return, and the caller still answers
    // true.
    if (auto application = utilities::VZUAppDelegateSwizzler::sharedApplication()) {
        application->scheduleLocalNotification(std::move(notification));
    }
}

foundation::Dictionary VEDMessagingContextManagerService::parseDataFromMessage(const foundation::Dictionary& message) {
    foundation::Dictionary data;
    for (const auto& [key, value] : message) {
        // The match is case-sensitive: "vazuru.c.cm.lt_end" is skipped, "vur.notification.title"
        // is kept.
        if (key == kVEDMessagingContextManagerContentAvailableKey ||
            key.starts_with(kVEDMessagingContextManagerPrefixKey)) {
            continue;
        }
        data.emplace(key, value);
    }
    return data;
}
