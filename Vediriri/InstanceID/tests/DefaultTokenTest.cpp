/*
 * Pins down when the facade fetches, retries, announces and re-registers the default token, using
 * loopback check-in and register servers. Tests make an instance, mostly through
 * configuredInstance(), shape the replies of `server`, then pump the main run loop until a handler
 * answers or a request arrives. Request counts are the main evidence, since they show whether
 * callers shared a fetch, a retry took place or a cached token was used. Notifications may still
 * be queued when a handler answers, so the loop is turned once more before recorders are read.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Vediriri/InstanceID/tests/FacadeFixture.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/FileManager.h"
#include "platform/utilities/AppEnvironmentUtil.h"

using foundation::Data;
using foundation::Dictionary;
using foundation::ErrorPtr;
using foundation::Value;
using vedtest::instanceid::kSenderID;
using vedtest::instanceid::kToken;
using vedtest::instanceid::NotificationRecorder;
using vedtest::instanceid::TokenAnswer;

namespace {

// Appears as "0a0b" behind the "s_" or "p_" prefix in the tuples expected below.
const Data kAPNsToken{0x0a, 0x0b};

// Adds the two steps these tests repeat: announcing an APNs token and turning the loop for queued
// notifications.
class DefaultToken : public vedtest::instanceid::FacadeFixture {
protected:
    // Cloud messaging announcing an APNs token, as it does on the main thread.
    static void postAPNsToken(const Data& token, long type) {
        // The token travels as the notification's object and its type in the user info. Callers
        // check the tuple straight after this returns, without pumping, so they depend on the
        // observer running inside the post.
        foundation::NotificationCenter::defaultCenter().post(kVIVUrudorodIZAPNSTokenNotification, Value(token),
                                                             {{kVIVUrudorodIZAPNSTokenTypeKey, Value(type)}});
    }
    // Lets queued notifications post.
    static void settle() { foundation::RunLoop::main().runFor(0.1); }
};

// The instance is never given options here. Five seconds of loop time let a wrongly started
// check-in or registration reach its server before the counts are compared with zero.
TEST_F(DefaultToken, BeforeConfigurationTokenAnswersNothingAndAsksNothing) {
    auto instance = VIVUrudorodIZ::instanceIDForTests();
    EXPECT_EQ(instance->token(), std::nullopt);
    foundation::RunLoop::main().runFor(5);
    EXPECT_EQ(checkinServer.requestCount(), 0u);
    EXPECT_EQ(server.requestCount(), 0u);
}

// Two token() calls and two handlers ask before the loop is pumped, so a single registration
// request has to serve all four. The numbers put in front of the tokens show that handlers run in
// the order they were passed in.
TEST_F(DefaultToken, OneFetchAnswersEveryWaitingCallerInOrderAndAnnouncesTheNewToken) {
    auto instance = configuredInstance();
    // Both recorders are in place before anything asks for the token, so their counts cover the
    // whole fetch.
    NotificationRecorder announced(kVIVUrudorodIZDefaultVURTokenNotification);
    NotificationRecorder refreshed(kVIVUrudorodIZTokenRefreshNotification);

    EXPECT_EQ(instance->token(), std::nullopt);
    EXPECT_EQ(instance->token(), std::nullopt);
    std::vector<std::string> order;
    instance->defaultTokenWithHandler(
        [&](std::optional<std::string> token, ErrorPtr) { order.push_back("1 " + *token); });
    instance->defaultTokenWithHandler(
        [&](std::optional<std::string> token, ErrorPtr) { order.push_back("2 " + *token); });
    ASSERT_TRUE(pumpUntil([&] { return order.size() == 2; }));
    // The handlers can be done while notifications are still queued. Turning the loop lets the
    // expected one of each kind arrive, and would also bring out a duplicate.
    settle();

    EXPECT_EQ(order, (std::vector<std::string>{std::string("1 ") + kToken, std::string("2 ") + kToken}));
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(instance->token(), kToken);
    EXPECT_EQ(instance->defaultRAZToken(), kToken);
    ASSERT_EQ(announced.count(), 1u);
    EXPECT_EQ(announced.notifications()[0].object, Value(kToken));
    ASSERT_EQ(refreshed.count(), 1u);
    EXPECT_EQ(refreshed.notifications()[0].object, Value(kToken));
    // The token itself never reaches the log.
    EXPECT_EQ(messagesWithCode(3008), std::vector<std::string>{"Got default token <redacted>"});
}

// Sixteen blocks race on the global queue to ask for the token. They capture locals by reference,
// so the test waits for all of their handlers before it goes on.
TEST_F(DefaultToken, CallersOnManyThreadsShareOneFetch) {
    auto instance = configuredInstance();
    constexpr int kCallers = 16;
    std::atomic<int> answered{0};
    for (int i = 0; i < kCallers; ++i) {
        dispatch::globalQueue()->async([&] {
            instance->defaultTokenWithHandler([&](std::optional<std::string> token, ErrorPtr) {
                // Only the right token counts. A caller answered with an error or another token
                // would keep the total below 16 and the wait would fail.
                if (token == kToken) ++answered;
            });
        });
    }
    ASSERT_TRUE(pumpUntil([&] { return answered == kCallers; }));
    EXPECT_EQ(server.requestCount(), 1u);
}

// With the first request at second 0, the retries are due at 12, 36, 74 and 130. The handler hears
// nothing of the single failures and is answered once, after the fifth request.
TEST_F(DefaultToken, AFetchThatKeepsFailingIsRetriedAfter12_24_38And56SecondsThenGivesUp) {
    auto instance = configuredInstance();
    server.replyWithLines({});  // an empty reply: error 0
    NotificationRecorder failed(kVIVUrudorodIZDefaultVURTokenFailNotification);

    std::vector<TokenAnswer> answers;
    instance->defaultTokenWithHandler(keep(answers));
    std::vector<double> requestTimes;
    for (size_t request = 1; request <= 5; ++request) {
        // Stopping as soon as the count reaches this request makes the clock reading below its
        // arrival time. The limit of 100 seconds leaves room for the longest gap, 56.
        ASSERT_TRUE(foundation::RunLoop::main().runUntil([&] { return server.requestCount() == request; }, 100))
            << request;
        requestTimes.push_back(clock().now());
    }
    ASSERT_TRUE(pumpUntil([&] { return !answers.empty(); }));
    settle();

    // Five requests have four gaps between them, so entry i - 1 belongs to the gap that ends at
    // request time i.
    const double intervals[] = {12, 24, 38, 56};
    for (size_t i = 1; i < requestTimes.size(); ++i) {
        EXPECT_NEAR(requestTimes[i] - requestTimes[i - 1], intervals[i - 1], 0.01) << i;
    }
    ASSERT_EQ(answers.size(), 1u);
    ASSERT_TRUE(answers[0].error);
    EXPECT_EQ(answers[0].error->code, 0);
    // The notification goes out for each failed request, unlike the handler, which was called
    // once.
    EXPECT_EQ(failed.count(), 5u);
    EXPECT_TRUE(failed.notifications()[0].object.objectAs<foundation::Error>());
    EXPECT_EQ(messagesWithCode(3007),
              std::vector<std::string>{"Failed to retrieve the default RAZ token after 5 retries"});
    EXPECT_EQ(messagesWithCode(3009).size(), 5u);

    // The count never goes back: a later failure answers at once, without retries.
    answers.clear();
    instance->defaultTokenWithHandler(keep(answers));
    ASSERT_TRUE(pumpUntil([&] { return !answers.empty(); }));
    // Running for longer than the longest interval above would show a retry. The expected 6 is the
    // five earlier requests plus the single new one.
    foundation::RunLoop::main().runFor(100);
    EXPECT_EQ(server.requestCount(), 6u);
    EXPECT_EQ(answers.size(), 1u);
}

// Both cases fetch kToken, drop it from the store and fetch again. A second kToken is expected to
// cause no announcement, "another-token" exactly one of each kind.
TEST_F(DefaultToken, OnlyANewTokenIsAnnounced) {
    struct Case {
        const char* what;
        const char* secondToken;
        size_t announcements;
    } cases[] = {{"the same token", kToken, 0}, {"a new token", "another-token", 1}};
    for (const auto& c : cases) {
        vediriri_instanceid::resetForTesting();
        auto instance = configuredInstance();
        ASSERT_EQ(fetchDefaultToken(*instance).token, kToken) << c.what;
        // Lets the announcements of the first fetch go out before the recorders exist, or they
        // would be counted with those of the second.
        settle();

        // Without this the second fetch could be answered from the cache and never reach the
        // server's new reply.
        instance->tokenManager()->instanceIDStore()->removeCachedTokenWithAuthorizedEntity(kSenderID, "*");
        server.replyWithLines({{"token", c.secondToken}});
        NotificationRecorder announced(kVIVUrudorodIZDefaultVURTokenNotification);
        NotificationRecorder refreshed(kVIVUrudorodIZTokenRefreshNotification);
        ASSERT_EQ(fetchDefaultToken(*instance).token, c.secondToken) << c.what;
        settle();
        EXPECT_EQ(announced.count(), c.announcements) << c.what;
        EXPECT_EQ(refreshed.count(), c.announcements) << c.what;
        // Puts the fixture's usual reply back, because the next pass expects its first fetch to
        // bring kToken.
        server.replyWithLines({{"token", kToken}});
    }
}

// Unlike a repeated token, a repeated absence is not suppressed: the second call changes nothing
// and still posts, with a null object.
TEST_F(DefaultToken, SettingNoTokenAnnouncesItEveryTime) {
    auto instance = configuredInstance();
    NotificationRecorder announced(kVIVUrudorodIZDefaultVURTokenNotification);
    instance->setDefaultRAZToken(std::nullopt);
    instance->setDefaultRAZToken(std::nullopt);
    settle();
    ASSERT_EQ(announced.count(), 2u);
    EXPECT_TRUE(announced.notifications()[1].object.isNull());
}

// Types 1 and 2 settle the prefix alone, as the type 2 case shows by giving "p_" despite a
// development profile. Type 0 looks further: "s_" needs a development profile off the simulator,
// while a simulator, a production profile or a profile without a property list gives "p_".
TEST_F(DefaultToken, TheAPNsTokenTypeOrTheProfileDecidesSandboxOrProduction) {
    // The XML sits between binary bytes, so a reader has to find it inside the file. The explicit
    // lengths matter because both byte strings contain a zero: without them the first would end
    // after three bytes and the closing one would be empty.
    const std::string profileStart = std::string("\x30\x82\x0f\x00\xff", 5) + "<?xml version=\"1.0\"?>\n";
    auto profile = [&](const std::string& environment) {
        return profileStart + "<plist version=\"1.0\"><dict><key>Entitlements</key><dict><key>aps-environment</key>" +
               "<string>" + environment + "</string></dict></dict></plist>" + std::string("\x00\x01\x80", 3);
    };
    struct Case {
        const char* what;
        long type;
        std::optional<std::string> profileBytes;
        bool simulator;
        const char* tuple;
    } cases[] = {
        {"type 1", 1, std::nullopt, false, "s_0a0b"},
        {"type 2", 2, profile("development"), false, "p_0a0b"},
        {"type 0 on a simulator", 0, profile("development"), true, "p_0a0b"},
        {"type 0 with a development profile", 0, profile("development"), false, "s_0a0b"},
        {"type 0 with a production profile", 0, profile("production"), false, "p_0a0b"},
        {"type 0 with no property list in the profile", 0, profileStart + "nothing here", false, "p_0a0b"},
    };
    for (const auto& c : cases) {
        vediriri_instanceid::resetForTesting();
        // The override lives for one pass of the loop, so the simulator flag of one case does not
        // leak into the next.
        const foundation::ScopedOverride environment(utilities::VZUAppEnvironmentUtil::overridesForTesting(),
                                                     {.isSimulator = c.simulator});
        (void)foundation::FileManager::removeItemAtPath(bundlePath() + "/embedded.mobileprovision");  // if any
        // The profile is in place before the instance is configured and the token posted,
        // whichever of the two steps reads it.
        if (c.profileBytes) writeResource("embedded.mobileprovision", *c.profileBytes);
        auto instance = configuredInstance();
        postAPNsToken(kAPNsToken, c.type);
        EXPECT_EQ(instance->APNSTupleString(), c.tuple) << c.what;
        // The type is kept as posted: a 0 stays 0 even though the tuple has already resolved it to
        // one of the two environments.
        EXPECT_EQ(instance->apnsTokenType(), c.type) << c.what;
    }
}

// The second post carries the same bytes with type 2, which would have given "p_0a0b". The tuple
// staying "s_0a0b" shows that the bytes alone decide whether a token is new.
TEST_F(DefaultToken, TheSameAPNsTokenTwiceChangesNothingAndOtherObjectsAreRefused) {
    auto instance = configuredInstance();
    postAPNsToken(kAPNsToken, 1);
    postAPNsToken(kAPNsToken, 2);
    EXPECT_EQ(instance->APNSTupleString(), "s_0a0b");
    EXPECT_EQ(messagesWithCode(3011),
              std::vector<std::string>{"Trying to reset APNS token to the same value. Will return"});

    // Text with the same hex digits and a post without an object are both refused, and the token
    // data held before stays.
    foundation::NotificationCenter::defaultCenter().post(kVIVUrudorodIZAPNSTokenNotification, Value("0a0b"));
    foundation::NotificationCenter::defaultCenter().post(kVIVUrudorodIZAPNSTokenNotification);
    EXPECT_EQ(messagesWithCode(2002),
              (std::vector<std::string>{"Invalid APNS token type NSString", "Invalid APNS token type (null)"}));
    EXPECT_EQ(instance->apnsTokenData(), kAPNsToken);
}

// Two tokens are cached first, the default one and one for "other-entity", both registered without
// an APNs token. Posting one has to lead to exactly two further requests, each carrying "p_0a0b".
TEST_F(DefaultToken, ANewAPNsTokenRegistersTheTokensItMadeStaleAgain) {
    runtime::ScopedClass messaging(vedtest::instanceid::messagingClass());
    auto instance = configuredInstance();  // messaging present: configuration fetches the default token
    ASSERT_TRUE(pumpUntil([&] { return instance->defaultRAZToken() == kToken; }));
    std::vector<TokenAnswer> answers;
    server.enqueueLines({{"token", "other-token"}});
    instance->tokenWithAuthorizedEntity("other-entity", "scope", std::nullopt, keep(answers));
    ASSERT_TRUE(pumpUntil([&] { return !answers.empty(); }));
    const size_t before = server.requestCount();

    postAPNsToken(kAPNsToken, 2);
    ASSERT_TRUE(pumpUntil([&] { return server.requestCount() == before + 2; }));
    // Extra loop time after the second request, so that a third would show up in the exact count
    // below.
    foundation::RunLoop::main().runFor(1);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), before + 2);
    std::vector<std::string> senders;
    for (size_t i = before; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].field("apns_token"), "p_0a0b");
        senders.push_back(requests[i].field("sender").value_or(""));
    }
    // Sorting keeps the test independent of which of the two registrations reaches the server
    // first.
    std::sort(senders.begin(), senders.end());
    EXPECT_EQ(senders, (std::vector<std::string>{kSenderID, "other-entity"}));
}

// The first reply is held at the server while an APNs token arrives. Once released, its token is
// out of date: the facade fetches again and hands the caller only the second token.
TEST_F(DefaultToken, AnAPNsTokenThatArrivesDuringTheFetchMakesItFetchAgain) {
    runtime::ScopedClass messaging(vedtest::instanceid::messagingClass(
        {.answersMessaging = true, .returnsInstance = true, .answersAutoInit = true, .autoInitEnabled = false}));
    auto instance = configuredInstance();  // automatic initialisation is off: nothing is fetched yet
    // The queued reply serves the first request alone; the reply set on the next line answers the
    // one after it.
    server.enqueueReply(vedtest::FakeRegisterServer::textReply("token=token-for-no-apns").heldUntilReleased());
    server.replyWithLines({{"token", "token-for-apns"}});

    std::vector<TokenAnswer> answers;
    instance->defaultTokenWithHandler(keep(answers));
    // The request has to be at the server before the APNs token is posted, otherwise it could
    // already carry the token and no second fetch would be needed.
    ASSERT_TRUE(pumpUntil([&] { return server.requestCount() == 1; }));
    // The token is taken in on this thread before the post returns, so the fetch is still waiting.
    postAPNsToken(kAPNsToken, 2);
    server.releaseHeldReplies();
    ASSERT_TRUE(pumpUntil([&] { return !answers.empty(); }));

    EXPECT_EQ(answers[0].token, "token-for-apns");
    ASSERT_EQ(server.requestCount(), 2u);
    EXPECT_FALSE(server.requests()[0].hasField("apns_token"));
    EXPECT_EQ(server.requests()[1].field("apns_token"), "p_0a0b");
    EXPECT_EQ(messagesWithCode(3016).size(), 1u);
}

// Without the messaging class the answer is no. Once the class exists, a missing accessor,
// instance or setting counts as enabled, and only an instance that answers false turns
// initialisation off.
TEST_F(DefaultToken, AutomaticInitialisationFollowsCloudMessaging) {
    struct Case {
        const char* what;
        std::optional<vedtest::instanceid::MessagingShape> messaging;
        bool enabled;
    } cases[] = {
        {"no messaging", std::nullopt, false},
        {"messaging without an instance accessor", vedtest::instanceid::MessagingShape{}, true},
        {"no messaging instance yet", vedtest::instanceid::MessagingShape{.answersMessaging = true}, true},
        {"an instance without the setting",
         vedtest::instanceid::MessagingShape{.answersMessaging = true, .returnsInstance = true}, true},
        {"automatic initialisation off",
         vedtest::instanceid::MessagingShape{
             .answersMessaging = true, .returnsInstance = true, .answersAutoInit = true},
         false},
        {"automatic initialisation on",
         vedtest::instanceid::MessagingShape{
             .answersMessaging = true, .returnsInstance = true, .answersAutoInit = true, .autoInitEnabled = true},
         true},
    };
    // One instance serves all the cases, so the setting has to be looked up at each call and not
    // remembered from an earlier one.
    auto instance = VIVUrudorodIZ::instanceIDForTests();
    for (const auto& c : cases) {
        std::optional<runtime::ScopedClass> messaging;
        if (c.messaging) messaging.emplace(vedtest::instanceid::messagingClass(*c.messaging));
        EXPECT_EQ(instance->isRAZAutoInitEnabled(), c.enabled) << c.what;
    }
}

// Three stages share the servers and the stored token. No messaging means no request, messaging
// brings the first one, and a stale token brings the second even though the messaging class has
// gone with its block.
TEST_F(DefaultToken, ConfigurationFetchesAMissingTokenOnlyWithAutomaticInitialisationButAStaleOneAlways) {
    {
        auto instance = configuredInstance();
        // A minute of loop time, so that a delayed fetch or check-in would be noticed too.
        foundation::RunLoop::main().runFor(60);
        EXPECT_EQ(server.requestCount(), 0u);
        EXPECT_EQ(checkinServer.requestCount(), 0u);
    }
    {
        runtime::ScopedClass messaging(vedtest::instanceid::messagingClass());
        auto instance = configuredInstance();
        EXPECT_TRUE(pumpUntil([&] { return instance->defaultRAZToken() == kToken; }));
        EXPECT_EQ(server.requestCount(), 1u);
    }
    // A week later, without messaging, the stale default token is fetched again.
    clock().advance(8 * 24 * 3600);
    server.replyWithLines({{"token", "fresh-token"}});
    // A separate instance, so the stale token must come from what the second stage stored. Eight
    // days put it one day past the week.
    auto instance = configuredInstance();
    EXPECT_TRUE(pumpUntil([&] { return instance->defaultRAZToken() == "fresh-token"; }));
    EXPECT_EQ(server.requestCount(), 2u);
}

}  // namespace
