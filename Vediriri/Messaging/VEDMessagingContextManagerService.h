#pragma once
// VEDMessagingContextManagerService: a message to be shown as a notification at a local
// wall-clock time ("vazuru.c.cm.lt_start", optionally until "vazuru.c.cm.lt_end", both
// "yyyy-MM-dd HH:mm:ss" on the device's clock in its current time zone) becomes a local
// notification of the application, or is dropped:
// - start still ahead: scheduled at the start;
// - start reached (equal counts as reached) and no end: dropped (log 6003, info);
// - end passed (an end equal to now is not passed): dropped (log 6005, info);
// - otherwise: scheduled 10 seconds from now.
// A start or end that cannot be read (another form, a missing field, not a string) drops
// the message with log 6002 / 6004 (error). Nothing is scheduled without an application
// object (an app extension). Each message is decided afresh from the current time (the
// installed clock); the service keeps no state.
//
// Stateless class operations, run synchronously on the caller's thread (the main thread,
// where the facade hands messages on and where the application object lives).

#include <optional>

#include "platform/foundation/Value.h"
#include "platform/time/Date.h"

inline constexpr const char kVEDMessagingContextManagerLocalTimeStart[] = "vazuru.c.cm.lt_start";
inline constexpr const char kVEDMessagingContextManagerLocalTimeEnd[] = "vazuru.c.cm.lt_end";
inline constexpr const char kVEDMessagingContextManagerBodyKey[] = "vur.notification.body";
inline constexpr const char kVEDMessagingContextManagerTitleKey[] = "vur.notification.title";
inline constexpr const char kVEDMessagingContextManagerSoundKey[] = "vur.notification.sound";
inline constexpr const char kVEDMessagingContextManagerBadgeKey[] = "vur.notification.badge";
inline constexpr const char kVEDMessagingContextManagerCategoryKey[] = "vur.notification.click_action";
inline constexpr const char kVEDMessagingContextManagerContentAvailableKey[] = "vur.notification.content-available";
// Keys with this prefix never reach the local notification's user info.
inline constexpr const char kVEDMessagingContextManagerPrefixKey[] = "vazuru.c.cm.";

class VEDMessagingContextManagerService {
public:
    VEDMessagingContextManagerService() = delete;

    // Whether the message has a start time (a non-empty string, or a value of another type,
    // which is then unreadable); otherwise log 6000 (debug).
    static bool isContextManagerMessage(const foundation::Dictionary& message);
    // For a message with a start time: log 6001 (debug) and the decision's answer; else false.
    static bool handleContextManagerMessage(const foundation::Dictionary& message);
    // The decision above: true when the message was scheduled or dropped for lateness,
    // false when a time cannot be read.
    static bool handleContextManagerLocalTimeMessage(const foundation::Dictionary& message);
    // Schedules the message's notification (body, title, sound, badge, category and the
    // user info below) at `date`, in the local time zone, with the application object;
    // a sound or category that is not a string is left out, the badge is read as an integer.
    static void scheduleLocalNotificationForMessage(const foundation::Dictionary& message, foundation::Date date);
    // The message without "vur.notification.content-available" and "vazuru.c.cm." keys.
    static foundation::Dictionary parseDataFromMessage(const foundation::Dictionary& message);
};
