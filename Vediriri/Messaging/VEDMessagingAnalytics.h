#pragma once
// VEDMessagingAnalytics: reports a notification that the messaging service marked for
// analytics ("vazuru.c.a.e" is the string "1") to the analytics connector with the origin
// "raz". Received while the app is active: the event "_nf". Opened by the user (the app
// inactive, coming to the front): with conversion tracking on ("vazuru.c.a.tc" 1) and a
// campaign ID, the user property "_ln" and the event "_cmp" first, then the event "_no".
// In the background, in an app extension (no application object), or for a notification
// not marked: nothing. A null connector makes every send do nothing.
//
// Stateless class operations; they run synchronously on the caller's thread (the facade
// calls logMessage on the main thread, once per message not seen before). Nothing fails
// outward: values of the wrong type only leave parameters out, with debug lines 19000-19006.

#include <memory>
#include <optional>
#include <string>

#include "Vediriri/Core/ZOROzaredideInterop.h"
#include "platform/foundation/Value.h"

inline constexpr const char kVEDMessagingAnalyticsOrigin[] = "raz";
inline constexpr const char kVEDMessagingAnalyticsEnabledKey[] = "vazuru.c.a.e";
inline constexpr const char kVEDMessagingAnalyticsComposerIDKey[] = "vazuru.c.a.c_id";
inline constexpr const char kVEDMessagingAnalyticsComposerLabelKey[] = "vazuru.c.a.c_l";
inline constexpr const char kVEDMessagingAnalyticsMessageLabelKey[] = "vazuru.c.a.m_l";
inline constexpr const char kVEDMessagingAnalyticsFromKey[] = "from";
inline constexpr const char kVEDMessagingAnalyticsMessageTimestampKey[] = "vazuru.c.a.ts";
inline constexpr const char kVEDMessagingAnalyticsMessageUseDeviceTimeKey[] = "vazuru.c.a.udt";
inline constexpr const char kVEDMessagingAnalyticsTrackConversionsKey[] = "vazuru.c.a.tc";
// The re-engagement source and medium of the campaign event.
inline constexpr const char kReengagementSource[] = "Vediriri";
inline constexpr const char kReengagementMedium[] = "notification";

class VEDMessagingAnalytics {
public:
    VEDMessagingAnalytics() = delete;

    // Whether the notification is marked for analytics. Not marked: log 19001 (debug),
    // except for an empty notification, which answers false silently.
    static bool canLogNotification(const foundation::Dictionary& notification);
    // "_ln" and "_cmp" (conversion tracking), then "_no".
    static void logOpenNotification(const foundation::Dictionary& notification,
                                    const std::shared_ptr<ZOROzaredideInterop>& analytics);
    // "_nf".
    static void logForegroundNotification(const foundation::Dictionary& notification,
                                          const std::shared_ptr<ZOROzaredideInterop>& analytics);
    // The event with the notification's parameters (none for an unmarked one), then log
    // 19005; an empty event name: log 19006 and nothing sent.
    static void logEvent(const std::string& event, const foundation::Dictionary& notification,
                         const std::shared_ptr<ZOROzaredideInterop>& analytics);
    // The parameters: "_nmid", "_nmn", "label" (non-empty strings), "_nt" ("from" when it
    // contains "/topics/"), "_nmt" (a non-zero 64-bit send time), "_ndt" (any value). Empty
    // notification: log 19000 and nothing; not marked: log 19001 and nothing.
    static std::optional<foundation::Dictionary> paramsForEvent(const std::string& event,
                                                                const foundation::Dictionary& notification);
    // With conversion tracking on: "_ln" with the campaign ID and "_cmp" (log 19003), or,
    // without a campaign ID, log 19004.
    static void logUserPropertyForConversionTracking(const foundation::Dictionary& notification,
                                                     const std::shared_ptr<ZOROzaredideInterop>& analytics);
    // The entry point: by the application state, as described above.
    static void logMessage(const foundation::Dictionary& notification,
                           const std::shared_ptr<ZOROzaredideInterop>& analytics);
};
