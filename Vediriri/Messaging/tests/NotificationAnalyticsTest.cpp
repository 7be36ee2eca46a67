// Notification analytics: which events and user property a marked notification sends to
// the analytics connector, by application state, and their parameters.

#include <gtest/gtest.h>

#include "Vediriri/Messaging/VEDMessagingAnalytics.h"
#include "Vediriri/Messaging/tests/InertAnalyticsInterop.h"
#include "Vediriri/Messaging/tests/MessagingFixture.h"
#include "platform/uikit/UIApplication.h"

namespace vedtest::messaging {
namespace {

// Records what it is sent, one line per call: "event <name> <params>" or "property <name> <value>".
struct CallRecordingAnalytics : InertAnalyticsInterop {
    // Each line really begins with the origin, as in "raz event _nf", so the tests also check
    // under which origin a call was made.
    std::vector<std::string> calls;
    // Filled by events only, so its indexes differ from those of `calls` once a property is set:
    // with a property first, calls[1] belongs to parameters[0].
    std::vector<foundation::Dictionary> parameters;  // of each event, in order
    void logEventWithOrigin(const std::string& origin, const std::string& name,
                            const foundation::Dictionary& params) override {
        calls.push_back(origin + " event " + name);
        parameters.push_back(params);
    }
    void setUserPropertyWithOrigin(const std::string& origin, const std::string& name,
                                   const foundation::Value& value) override {
        // A value that is not a string shows up as "?".
        calls.push_back(origin + " property " + name + " " + value.stringOr("?"));
    }
};

class NotificationAnalyticsTest : public MessagingFixture {
protected:
    std::shared_ptr<CallRecordingAnalytics> analytics_ = std::make_shared<CallRecordingAnalytics>();
    // The application starts inactive (launching, or opened from a notification).
    static uikit::UIApplication& app() { return *uikit::UIApplication::sharedApplication(); }
};

// The marker must be the string "1". The integer 1, the string "true" and null are all refused,
// although the application is active and would otherwise send an event.
TEST_F(NotificationAnalyticsTest, OnlyTheStringOneMarksANotification) {
    app().becomeActive();
    for (const auto& marker : {foundation::Value(1), foundation::Value("true"), foundation::Value()}) {
        VEDMessagingAnalytics::logMessage({{kVEDMessagingAnalyticsEnabledKey, marker}, {"k", "v"}}, analytics_);
    }
    VEDMessagingAnalytics::logMessage({}, analytics_);  // empty: not even a log line
    EXPECT_TRUE(analytics_->calls.empty());
    // One 19001 line for each of the three markers; the empty message adds none.
    EXPECT_EQ(codes(), std::vector<std::string>(3, "I-RAZ019001"));
}

// The same notification is logged in one state after another, and only the state differs.
TEST_F(NotificationAnalyticsTest, TheApplicationStateChoosesTheEvent) {
    const foundation::Dictionary marked{{kVEDMessagingAnalyticsEnabledKey, "1"}};
    app().becomeActive();
    VEDMessagingAnalytics::logMessage(marked, analytics_);
    app().enterBackground();
    VEDMessagingAnalytics::logMessage(marked, analytics_);
    // One event after two calls: the active application sent "_nf", and the one in the background
    // sent nothing.
    EXPECT_EQ(analytics_->calls, std::vector<std::string>{"raz event _nf"});
    // Without a connector nothing is sent, and nothing fails.
    app().enterForeground();
    VEDMessagingAnalytics::logMessage(marked, nullptr);
}

// The test leaves the application in its inactive starting state, which is what makes the
// notification count as opened and gives "_no" instead of "_nf".
TEST_F(NotificationAnalyticsTest, AnOpenedNotificationWithConversionTrackingSetsTheCampaignFirst) {
    VEDMessagingAnalytics::logMessage({{kVEDMessagingAnalyticsEnabledKey, "1"},
                                       {kVEDMessagingAnalyticsTrackConversionsKey, 1},
                                       {kVEDMessagingAnalyticsComposerIDKey, "c-42"}},
                                      analytics_);
    // The order matters here: the user property is set before both events, and the campaign event
    // comes before the one for opening.
    EXPECT_EQ(analytics_->calls,
              (std::vector<std::string>{"raz property _ln c-42", "raz event _cmp", "raz event _no"}));
    // Index 0 belongs to "_cmp" and index 1 to "_no", as the property call adds no parameters. The
    // composer ID "c-42" thus reaches the connector three times: as the property's value, as the
    // campaign and as "_nmid".
    EXPECT_EQ(analytics_->parameters.at(0),
              (foundation::Dictionary{{"source", "Vediriri"}, {"medium", "notification"}, {"campaign", "c-42"}}));
    EXPECT_EQ(analytics_->parameters.at(1), (foundation::Dictionary{{"_nmid", "c-42"}}));
    EXPECT_EQ(codes(), (std::vector<std::string>{"I-RAZ019003", "I-RAZ019005"}));

    // Tracking on ("1" read as an integer) but no campaign ID: only "_no", and log 19004.
    analytics_->calls.clear();
    // The log is cleared along with the calls so that the codes below belong to the second message
    // alone. The recorded parameters are left as they are and not read again.
    log_.clear();
    VEDMessagingAnalytics::logMessage(
        {{kVEDMessagingAnalyticsEnabledKey, "1"}, {kVEDMessagingAnalyticsTrackConversionsKey, "1"}}, analytics_);
    EXPECT_EQ(analytics_->calls, std::vector<std::string>{"raz event _no"});
    EXPECT_EQ(codes(), (std::vector<std::string>{"I-RAZ019004", "I-RAZ019005"}));
}

// An entry that fails its condition is left out by itself; the event keeps its other parameters,
// and an empty set of parameters is still a result.
TEST_F(NotificationAnalyticsTest, ParametersKeepOnlyValuesThatMeetTheirCondition) {
    const foundation::Dictionary base{{kVEDMessagingAnalyticsEnabledKey, "1"}};
    // Adds the marker, without which there would be no parameters to compare. Insert keeps keys
    // that are already there, so a case could bring its own marker; value() throws if the result
    // is empty.
    const auto with = [&](foundation::Dictionary extra) {
        extra.insert(base.begin(), base.end());
        return VEDMessagingAnalytics::paramsForEvent("_nf", extra).value();
    };
    struct Case {
        const char* name;
        foundation::Dictionary notification;
        foundation::Dictionary parameters;
    };
    // A sender ID in "from" gives nothing, while "/topics/news" is kept as "_nt". The send time
    // arrives as a string and leaves as an integer, and "0" counts as no time. The device-time
    // flag is passed on when it is present, not when it is true, so false is kept.
    const std::vector<Case> cases{
        {"labels",
         {{kVEDMessagingAnalyticsComposerLabelKey, "spring"}, {kVEDMessagingAnalyticsMessageLabelKey, "m"}},
         {{"_nmn", "spring"}, {"label", "m"}}},
        {"empty or non-string labels",
         {{kVEDMessagingAnalyticsComposerIDKey, ""}, {kVEDMessagingAnalyticsComposerLabelKey, 7}},
         {}},
        {"sender ID", {{"from", "123456789"}}, {}},
        {"topic", {{"from", "/topics/news"}}, {{"_nt", "/topics/news"}}},
        {"zero send time", {{kVEDMessagingAnalyticsMessageTimestampKey, "0"}}, {}},
        {"send time", {{kVEDMessagingAnalyticsMessageTimestampKey, "1700000000"}}, {{"_nmt", int64_t(1700000000)}}},
        {"device time", {{kVEDMessagingAnalyticsMessageUseDeviceTimeKey, false}}, {{"_ndt", false}}},
    };
    for (const auto& c : cases) EXPECT_EQ(with(c.notification), c.parameters) << c.name;
    // Checks the type by itself, so that the send time going out as a string or a floating-point
    // number would be noticed.
    EXPECT_TRUE(with({{kVEDMessagingAnalyticsMessageTimestampKey, "1700000000"}}).at("_nmt").isInteger());

    // An empty result here differs from the empty dictionaries above: there is no event to
    // describe. An empty notification logs 19000, an unmarked one 19001.
    EXPECT_FALSE(VEDMessagingAnalytics::paramsForEvent("_nf", {}));
    EXPECT_FALSE(VEDMessagingAnalytics::paramsForEvent("_nf", {{"k", "v"}}));
    // Only the two refusals logged, so none of the table's cases did, not even those whose values
    // were dropped.
    EXPECT_EQ(codes(), (std::vector<std::string>{"I-RAZ019000", "I-RAZ019001"}));
}

// The notification is marked and the connector is present, so the empty name is the only reason
// nothing is sent.
TEST_F(NotificationAnalyticsTest, AnEmptyEventNameIsNotSent) {
    VEDMessagingAnalytics::logEvent("", {{kVEDMessagingAnalyticsEnabledKey, "1"}}, analytics_);
    EXPECT_TRUE(analytics_->calls.empty());
    EXPECT_EQ(codes(), std::vector<std::string>{"I-RAZ019006"});
}

}  // namespace
}  // namespace vedtest::messaging
