// Topic requests against the loopback topic endpoint: the request as sent, the reply rule,
// the registrar's limit of ten, and a completion called exactly once whatever races it.

#include <gtest/gtest.h>

#include <array>
#include <atomic>

#include "Vediriri/Messaging/VEDMessagingEndpoints.h"
#include "Vediriri/Messaging/VEDMessagingErrors.h"
#include "Vediriri/Messaging/VEDMessagingPubSubRegistrar.h"
#include "Vediriri/Messaging/VEDMessagingTesting.h"
#include "Vediriri/Messaging/tests/ClientFixture.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/URLError.h"
#include "testing/FakeTopicServer.h"
#include "testing/Patience.h"

namespace vedtest::messaging {
namespace {

// What completions were called with, from any thread.
struct Outcomes {
    // Guards errors while completions may still arrive. Tests read errors directly only after
    // count() has reached the number they expect.
    dispatch::Mutex mutex;
    std::vector<foundation::ErrorPtr> errors;

    // The returned function keeps a pointer to this object, so the object must outlive the
    // operations it is given to. One object can serve several operations.
    VEDMessagingTopicOperationCompletion completion() {
        return [this](foundation::ErrorPtr error) {
            dispatch::MutexLock lock(mutex);
            errors.push_back(std::move(error));
        };
    }
    size_t count() {
        dispatch::MutexLock lock(mutex);
        return errors.size();
    }
};

class TopicRequestTest : public ClientFixture {
protected:
    void SetUp() override {
        ClientFixture::SetUp();
        ASSERT_TRUE(topicServer.start());
        // The endpoint is read once and then remembered, so it must be set before the first topic
        // request.
        environment.set(kVEDMessagingSubscriptionsServerVariable, topicServer.endpointURL());
        // The reply is the usual one without version_info. It has to be in place before checkIn()
        // below fetches it.
        if (!withVersionInfo) {
            auto reply = FakeCheckinServer::credentialsReply(kDeviceID, kSecretToken, int64_t(clock().now() * 1000));
            reply.erase("version_info");
            checkinServer.replyWithJSON(foundation::Value(reply));
        }
        // Topic requests are signed with the device ID and secret that check-in hands out, so this
        // comes before any of them.
        checkIn();
    }
    void TearDown() override {
        // Stopping comes before waiting because some tests use a server that never answers, and
        // waiting alone would then hang on their requests. The server goes last, when no operation
        // needs it.
        registrar.stopAllSubscriptionRequests();
        registrar.topicOperationsForTesting()->waitUntilAllOperationsAreFinished();
        topicServer.stop();
        ClientFixture::TearDown();
    }

    // One change through the registrar, waited for; its error (null: success).
    foundation::ErrorPtr change(const std::string& topic, bool shouldDelete) {
        Outcomes outcomes;
        registrar.updateSubscriptionToTopic(topic, "T", {}, shouldDelete, outcomes.completion());
        // The completion refers to the local outcomes, so the wait also keeps them alive until it
        // has run.
        EXPECT_TRUE(pumpUntil([&] { return outcomes.count() == 1; }));
        // With no outcome this returns null, the same as success, but the check above has then
        // already failed the test.
        return outcomes.count() ? outcomes.errors[0] : nullptr;
    }

    bool withVersionInfo = true;
    FakeTopicServer topicServer;
    VEDMessagingPubSubRegistrar registrar;
};

TEST_F(TopicRequestTest, SubscribeAndUnsubscribeSendTheSignedFormWithTheTopicEncoded) {
    const std::string device = std::to_string(kDeviceID);
    // The percent sign is escaped and the slashes are not, so /topics/a%b is sent as
    // /topics/a%25b. The encoded topic appears twice, as the topic and as the scope.
    const std::string subscribeBody = "sender=T&app=" + std::string(kBundleIdentifier) + "&device=" + device +
                                      "&app_ver=2.3&X-vur.topic=/topics/a%25b&X-scope=/topics/a%25b";
    EXPECT_EQ(change("/topics/a%b", false), nullptr);
    EXPECT_EQ(change("/topics/a%b", true), nullptr);

    const auto requests = topicServer.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].request.body, subscribeBody);
    // Unsubscribing sends the same form with one more field at the end.
    EXPECT_EQ(requests[1].request.body, subscribeBody + "&delete=true");
    for (const auto& request : requests) {
        EXPECT_EQ(request.request.method, "POST");
        EXPECT_EQ(request.request.header("Authorization"), "AidLogin " + device + ":" + std::to_string(kSecretToken));
        EXPECT_EQ(request.request.header("app"), kBundleIdentifier);
        EXPECT_EQ(request.request.header("info"), "fake-version-info");
        // The exact set of names is compared, so an additional header would fail here.
        EXPECT_EQ(request.request.ownHeaderNames(), (std::set<std::string>{"authorization", "app", "info"}));
    }
    EXPECT_EQ(messagesWithCode("I-RAZ017000").size(), 2u);
}

// Check-in handed out no version info.
class TopicRequestWithoutVersionInfoTest : public TopicRequestTest {
protected:
    void SetUp() override {
        // The flag must be cleared first, because the base SetUp() reads it while preparing the
        // check-in reply.
        withVersionInfo = false;
        TopicRequestTest::SetUp();
    }
};

TEST_F(TopicRequestWithoutVersionInfoTest, ThereIsNoInfoHeader) {
    EXPECT_EQ(change("/topics/news", false), nullptr);
    const auto request = topicServer.requests().back().request;
    EXPECT_EQ(request.header("Authorization"),
              "AidLogin " + std::to_string(kDeviceID) + ":" + std::to_string(kSecretToken));
    // The header is left out altogether, not sent with an empty value.
    EXPECT_EQ(request.headerCount("info"), 0u);
    EXPECT_EQ(request.ownHeaderNames(), (std::set<std::string>{"authorization", "app"}));
}

TEST_F(TopicRequestTest, ATokenReplySucceedsWhateverTheStatusAndAnythingElseIsError0) {
    struct Case {
        int status;
        std::string body;
        bool succeeds;
    };
    // What counts is "token=" in the body: an empty value after it passes, even status 500 passes
    // with it, and "token" without the equals sign fails.
    for (const auto& [status, body, succeeds] : std::vector<Case>{{200, "token=x", true},
                                                                  {200, "token=", true},
                                                                  {500, "token=x", true},
                                                                  {200, "error=x", false},
                                                                  {200, "token", false},
                                                                  {200, "", false}}) {
        SCOPED_TRACE(std::to_string(status) + " " + body);
        topicServer.replyWithText(body, status);
        const auto error = change("/topics/news", false);
        if (succeeds) {
            EXPECT_EQ(error, nullptr);
        } else {
            ASSERT_NE(error, nullptr);
            EXPECT_EQ(error->domain, kVEDMessagingDomain);
            EXPECT_EQ(error->code, kVEDMessagingErrorCodeUnknown);
        }
    }
    // The three failing rows split over two codes: the empty body has its own, while the other two
    // are logged with their text.
    EXPECT_EQ(messagesWithCode("I-RAZ017004").size(), 1u);
    EXPECT_EQ(messagesWithCode("I-RAZ017002"), (std::vector<std::string>{"Invalid registration response error=x",
                                                                         "Invalid registration response token"}));
}

TEST_F(TopicRequestTest, ATransportFailurePassesTheURLErrorThrough) {
    // The connection ends without a reply, so there is no body to judge and the error keeps the
    // URL loading domain instead of the messaging one.
    topicServer.setReply(FakeReply::droppedConnection());
    const auto error = change("/topics/news", false);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->domain, foundation::NSURLErrorDomain);
    EXPECT_EQ(messagesWithCode("I-RAZ017001").size(), 1u);
}

TEST_F(TopicRequestTest, ElevenChangesHoldAtMostTenRequestsAtOnce) {
    // Held replies keep each request running, so the requests pile up to the limit where they can
    // be counted.
    topicServer.holdReplies();
    Outcomes outcomes;
    for (int i = 0; i < 11; ++i) {
        registrar.updateSubscriptionToTopic("/topics/t" + std::to_string(i), "T", {}, false, outcomes.completion());
    }
    // The server's threads see requests in real time, whatever the virtual clock does.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(vedtest::kHangSeconds);
    while (topicServer.heldCount() < 10 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    // The loop above also ends at its deadline, so the count is checked here before anything
    // relies on it.
    ASSERT_EQ(topicServer.heldCount(), 10u);
    EXPECT_EQ(topicServer.requestCount(), 10u);  // the eleventh waits for a free place
    // Finished requests free their places, so the eleventh can now be sent. The highest number
    // held at once must still be 10 afterwards.
    topicServer.releaseReplies();
    ASSERT_TRUE(pumpUntil([&] { return outcomes.count() == 11; }));
    EXPECT_EQ(topicServer.requestCount(), 11u);
    EXPECT_EQ(topicServer.mostHeldAtOnce(), 10u);
}

TEST_F(TopicRequestTest, StoppingReportsCancelledOnceToQueuedAndRunningRequests) {
    topicServer.setReply(FakeReply::neverAnswering());
    // With two places for five changes, two requests are running and three are queued when the
    // stop comes, so one test covers both states.
    registrar.topicOperationsForTesting()->setMaxConcurrentOperationCount(2);
    Outcomes outcomes;
    for (int i = 0; i < 5; ++i) {
        registrar.updateSubscriptionToTopic("/topics/t" + std::to_string(i), "T", {}, false, outcomes.completion());
    }
    // Stopping earlier could catch all five still queued, and the running case would go untested.
    ASSERT_TRUE(pumpUntil([&] { return topicServer.requestCount() == 2; }));
    registrar.stopAllSubscriptionRequests();
    registrar.topicOperationsForTesting()->waitUntilAllOperationsAreFinished();
    foundation::RunLoop::main().runFor(0);  // the cancelled transfers end
    // The exact count catches a second report too: a cancelled transfer that also called its
    // completion would raise it above five.
    ASSERT_EQ(outcomes.count(), 5u);
    for (const auto& error : outcomes.errors) {
        ASSERT_NE(error, nullptr);
        EXPECT_EQ(error->domain, kVEDMessagingDomain);
        EXPECT_EQ(error->code, kVEDMessagingErrorCodePubSubOperationIsCancelled);
    }
    // The three queued changes were reported as cancelled without being sent.
    EXPECT_EQ(topicServer.requestCount(), 2u);
}

TEST_F(TopicRequestTest, AReplyRacingACancelCompletesOnce) {
    // One counter per round, so a completion arriving after its round ended shows.
    constexpr int kRounds = 40;
    // The counters are atomic because a completion may run on another thread while this one reads
    // them.
    std::array<std::atomic<int>, kRounds> calls{};
    for (int round = 0; round < kRounds; ++round) {
        auto operation = std::make_shared<VEDMessagingTopicOperation>(
            "/topics/race", VEDMessagingTopicActionSubscribe, "T", foundation::Dictionary{},
            [&calls, round](foundation::ErrorPtr) { ++calls[round]; });
        // The server's count runs on across rounds, so the wait below compares with the value from
        // just before this operation was added.
        const size_t before = topicServer.requestCount();
        registrar.topicOperationsForTesting()->addOperation(operation);
        // Even rounds cancel once the request is out (or already answered), odd ones at once.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(vedtest::kHangSeconds);
        // A completion also ends the wait, since an operation that has already finished has no
        // request left to wait for. The deadline keeps a lost request from hanging the test.
        while (round % 2 == 0 && topicServer.requestCount() == before && calls[round] == 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        operation->cancel();
        // The operation has to finish before the next round, so that each round races one reply
        // against one cancel.
        registrar.topicOperationsForTesting()->waitUntilAllOperationsAreFinished();
        foundation::RunLoop::main().runFor(0);  // whatever the transfer still had to say
    }
    // Counts are read after all the rounds, so a late second call shows up under the round it
    // belongs to. Zero would mean a lost completion, two a doubled one.
    for (int round = 0; round < kRounds; ++round) EXPECT_EQ(calls[round].load(), 1) << round;
}

TEST_F(TopicRequestTest, TheEndpointIsReadOnceAndAnEmptyValueSelectsTheBuiltInOne) {
    EXPECT_EQ(VEDMessagingSubscriptionsServer(), topicServer.endpointURL());
    environment.set(kVEDMessagingSubscriptionsServerVariable, "http://127.0.0.1:1/elsewhere");
    // The variable has changed, but the address remembered from the first call is still returned.
    EXPECT_EQ(VEDMessagingSubscriptionsServer(), topicServer.endpointURL());
    environment.set(kVEDMessagingSubscriptionsServerVariable, "");
    // Resetting drops the remembered address. Without it the next call would not look at the
    // environment again.
    vediriri_messaging::resetForTesting();
    EXPECT_EQ(VEDMessagingSubscriptionsServer(), "https://iid.vazuru.com/iid/register");
}

TEST_F(TopicRequestTest, TheTaskIsDescribedByItsActionAndTopic) {
    // An unanswered request keeps its task in place while its description is read.
    topicServer.setReply(FakeReply::neverAnswering());
    for (const auto& [action, description] : std::vector<std::pair<VEDMessagingTopicAction, std::string>>{
             {VEDMessagingTopicActionSubscribe, "com.vazuru.raz.topics.subscribe: /topics/a"},
             {VEDMessagingTopicActionUnsubscribe, "com.vazuru.raz.topics.unsubscribe: /topics/a"}}) {
        auto operation =
            std::make_shared<VEDMessagingTopicOperation>("/topics/a", action, "T", foundation::Dictionary{}, nullptr);
        registrar.topicOperationsForTesting()->addOperation(operation);
        // The task is created some time after the operation is added, so the test waits for it
        // before reading from it.
        ASSERT_TRUE(pumpUntil([&] { return operation->dataTask() != nullptr; }));
        EXPECT_EQ(operation->dataTask()->taskDescriptionForTesting(), description);
        EXPECT_EQ(VEDMessagingTopicOperation::sharedSession()->sessionDescriptionForTesting(),
                  "com.vazuru.raz.topics.session");
        // This limit covers the whole transfer, so even a request that is never answered ends
        // after 60 seconds.
        EXPECT_EQ(VEDMessagingTopicOperation::sharedSession()->configuration().timeoutIntervalForResource, 60.0);
        // Cancelling here keeps the first operation from running on beside the second. There is no
        // completion to report to, as both were given null.
        operation->cancel();
    }
}

}  // namespace
}  // namespace vedtest::messaging
