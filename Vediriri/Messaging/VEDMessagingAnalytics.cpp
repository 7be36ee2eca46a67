/*
 * Turns a pushed message into analytics events, sent through the connector the caller passes in.
 * The usual way in is logMessage, which checks that the message opts in, then lets the application
 * state choose between the foreground event, the open event and nothing. Both events go through
 * logEvent, which has paramsForEvent pick the parameters out of the message; an open first passes
 * through conversion tracking. No state is kept between calls, and with a null connector the sends
 * are skipped while the debug lines are still written.
 */
#include "Vediriri/Messaging/VEDMessagingAnalytics.h"

#include "Vediriri/Messaging/VEDMessagingLogger.h"
#include "Vediriri/Messaging/VEDMessagingUtilities.h"
#include "platform/uikit/VZUAppDelegateSwizzler.h"

namespace {

constexpr const char kAnalyticsClassName[] = "VEDMessagingAnalytics";

// The value under `key` when it is a non-empty string.
const std::string* analyticsString(const foundation::Dictionary& notification, std::string_view key) {
    // Absent, non-string and empty values all give null, so callers need a single test. The
    // pointer is borrowed from the dictionary's entry, so use it only while the dictionary is
    // alive and unchanged.
    const auto found = notification.find(key);
    if (found == notification.end() || !found->second.isString() || found->second.string()->empty()) return nullptr;
    return found->second.string();
}

}  // namespace

// The opt-in has to be the string "1": a number 1, a boolean or the string "true" all answer
// false. An empty message answers false without the debug line.
bool VEDMessagingAnalytics::canLogNotification(const foundation::Dictionary& notification) {
    if (notification.empty()) return false;
    const auto enabled = notification.find(kVEDMessagingAnalyticsEnabledKey);
    if (enabled != notification.end() && enabled->second.isString() && *enabled->second.string() == "1") return true;
    VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeAnalytics001,
                                             "Analytics logging is disabled. Do not log event.");
    return false;
}

// Conversion tracking runs first, so the user property and the "_cmp" event reach the connector
// before "_no".
void VEDMessagingAnalytics::logOpenNotification(const foundation::Dictionary& notification,
                                                const std::shared_ptr<ZOROzaredideInterop>& analytics) {
    logUserPropertyForConversionTracking(notification, analytics);
    logEvent("_no", notification, analytics);
}

void VEDMessagingAnalytics::logForegroundNotification(const foundation::Dictionary& notification,
                                                      const std::shared_ptr<ZOROzaredideInterop>& analytics) {
    logEvent("_nf", notification, analytics);
}

void VEDMessagingAnalytics::logEvent(const std::string& event, const foundation::Dictionary& notification,
                                     const std::shared_ptr<ZOROzaredideInterop>& analytics) {
    if (event.empty()) {
        VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeAnalytics006,
                                                 "Can't log analytics with empty event.");
        return;
    }
    // For a message that came through logMessage the parameters are present, because
    // paramsForEvent repeats the same opt-in check.
    const auto params = paramsForEvent(event, notification);
    if (analytics)
        analytics->logEventWithOrigin(kVEDMessagingAnalyticsOrigin, event, params.value_or(foundation::Dictionary()));
    VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeAnalytics005,
                                             "%@: Sending event: %@ params: %@", kAnalyticsClassName, event,
                                             params ? foundation::Value(*params) : foundation::Value());
}

// The event name does not influence the result, so "_no" and "_nf" carry the same parameters for
// the same message. Each field is optional: a missing one leaves its key out, and an opted-in
// message without any of them gives an empty dictionary, not nullopt.
std::optional<foundation::Dictionary> VEDMessagingAnalytics::paramsForEvent(
    const std::string&, const foundation::Dictionary& notification) {
    if (notification.empty()) {
        VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeAnalytics000,
                                                 "No data found in notification. Will not log any analytics events.");
        return std::nullopt;
    }
    if (!canLogNotification(notification)) return std::nullopt;

    foundation::Dictionary params;
    if (const auto* composerID = analyticsString(notification, kVEDMessagingAnalyticsComposerIDKey)) {
        params["_nmid"] = *composerID;
    }
    if (const auto* composerLabel = analyticsString(notification, kVEDMessagingAnalyticsComposerLabelKey)) {
        params["_nmn"] = *composerLabel;
    }
    if (const auto* messageLabel = analyticsString(notification, kVEDMessagingAnalyticsMessageLabelKey)) {
        params["label"] = *messageLabel;
    }
    // The sender counts as a topic when "/topics/" occurs anywhere in it: "/topics/news" is copied
    // whole into "_nt", while "12345" adds nothing.
    if (const auto* from = analyticsString(notification, kVEDMessagingAnalyticsFromKey);
        from && from->find("/topics/") != std::string::npos) {
        params["_nt"] = *from;
    }
    if (const auto timestamp = notification.find(kVEDMessagingAnalyticsMessageTimestampKey);
        timestamp != notification.end()) {
        // A timestamp that converts to 0 is left out; any other is sent as an integer, even if the
        // message held it as a string.
        if (const int64_t seconds = VEDMessagingIntegerValue(timestamp->second); seconds != 0) params["_nmt"] = seconds;
    }
    if (const auto useDeviceTime = notification.find(kVEDMessagingAnalyticsMessageUseDeviceTimeKey);
        useDeviceTime != notification.end() && !useDeviceTime->second.isNull()) {
        // Copied with whatever type it arrived in; only null is refused.
        params["_ndt"] = useDeviceTime->second;
    }
    return params;
}

// Does nothing unless the tracking value converts to the integer 1. The composer ID is then
// required, since it becomes both the "_ln" user property and the "campaign" of the "_cmp" event.
void VEDMessagingAnalytics::logUserPropertyForConversionTracking(
    const foundation::Dictionary& notification, const std::shared_ptr<ZOROzaredideInterop>& analytics) {
    const auto tracking = notification.find(kVEDMessagingAnalyticsTrackConversionsKey);
    if (tracking == notification.end() || VEDMessagingIntegerValue(tracking->second) != 1) return;
    const auto* composerID = analyticsString(notification, kVEDMessagingAnalyticsComposerIDKey);
    if (!composerID) {
        // Looked up again because analyticsString gives null for a wrong type or an empty string
        // too; the log line shows the value actually found.
        const auto value = notification.find(kVEDMessagingAnalyticsComposerIDKey);
        VEDMessagingSharedLogger()->logFuncDebug(
            __func__, kVEDMessagingMessageCodeAnalytics004, "%@: Failed to set user property: %@ value: %@",
            kAnalyticsClassName, "_ln", value == notification.end() ? foundation::Value() : value->second);
        return;
    }
    if (analytics) analytics->setUserPropertyWithOrigin(kVEDMessagingAnalyticsOrigin, "_ln", *composerID);
    const foundation::Dictionary params{
        {"source", kReengagementSource}, {"medium", kReengagementMedium}, {"campaign", *composerID}};
    if (analytics) analytics->logEventWithOrigin(kVEDMessagingAnalyticsOrigin, "_cmp", params);
    VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeAnalytics003,
                                             "%@: Sending event: %@ params: %@", kAnalyticsClassName, "_cmp",
                                             foundation::Value(params));
}

void VEDMessagingAnalytics::logMessage(const foundation::Dictionary& notification,
                                       const std::shared_ptr<ZOROzaredideInterop>& analytics) {
    // Checked before the application state, so a message that has not opted in causes neither an
    // event nor a user property on this path.
    if (!canLogNotification(notification)) return;
    const auto application = utilities::VZUAppDelegateSwizzler::sharedApplication();
    if (!application) return;
    switch (application->applicationState()) {
        case uikit::UIApplicationState::Active: logForegroundNotification(notification, analytics); break;
        // Inactive is taken to mean that the user is opening the app from the notification, so
        // this is the one state that can also trigger conversion tracking.
        case uikit::UIApplicationState::Inactive: logOpenNotification(notification, analytics); break;
        case uikit::UIApplicationState::Background: break;
    }
}
