// Topic subscriptions: the pending changes in batches of one action, worked oldest first
// and only with a token, what a request's end does to them, their archive, and the
// facade's topic operations.

#include <gtest/gtest.h>

#include "Vediriri/Messaging/VEDMessaging.h"
#include "Vediriri/Messaging/VEDMessagingErrors.h"
#include "Vediriri/Messaging/VEDMessagingPendingTopicsList.h"
#include "Vediriri/Messaging/VEDMessagingPubSub.h"
#include "Vediriri/Messaging/tests/ClientFixture.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/PreferencesFile.h"
#include "platform/foundation/ScopedOverride.h"
#include "platform/foundation/URLError.h"
#include "platform/utilities/UserDefaults.h"
#include "testing/FakeTopicServer.h"

namespace vedtest::messaging {
namespace {

// Stands in for the topic subscriptions: records each request and lets the test end it.
struct RecordingListDelegate : VEDMessagingPendingTopicsListDelegate {
    dispatch::Mutex mutex;  // requests come on the list's background queue
    // Plays the part of having a token. Setting it to true starts nothing by itself; the list has
    // to be told to resume.
    bool canRequest = true;
    std::vector<std::pair<std::string, VEDMessagingTopicAction>> requests;
    // Completions of requests still in flight, by topic. A second request for the same topic would
    // replace the first one's completion, so a test ends one before it expects the next.
    std::map<std::string, VEDMessagingTopicOperationCompletion> open;
    size_t updates = 0;

    void pendingTopicsListRequestedUpdateForTopic(VEDMessagingPendingTopicsList&, const std::string& topic,
                                                  VEDMessagingTopicAction action,
                                                  VEDMessagingTopicOperationCompletion completion) override {
        dispatch::MutexLock lock(mutex);
        requests.emplace_back(topic, action);
        open[topic] = std::move(completion);
    }
    void pendingTopicsListDidUpdate(VEDMessagingPendingTopicsList&) override {
        dispatch::MutexLock lock(mutex);
        ++updates;
    }
    bool pendingTopicsListCanRequestTopicUpdates(VEDMessagingPendingTopicsList&) override {
        dispatch::MutexLock lock(mutex);
        return canRequest;
    }
    size_t requestCount() {
        dispatch::MutexLock lock(mutex);
        return requests.size();
    }
    // Ends the open request for a topic, with success when no error is given. The topic must have
    // been requested, as at() throws otherwise.
    void end(const std::string& topic, foundation::ErrorPtr error = nullptr) {
        VEDMessagingTopicOperationCompletion completion;
        {
            // The completion is taken out under the lock but called after it is released. Ending a
            // request can make the list ask for more topics, and those calls take this mutex too.
            dispatch::MutexLock lock(mutex);
            completion = std::move(open.at(topic));
            open.erase(topic);
        }
        completion(std::move(error));
    }
};

using Batches = std::vector<std::pair<VEDMessagingTopicAction, std::set<std::string>>>;
constexpr auto kSubscribe = VEDMessagingTopicActionSubscribe;
constexpr auto kUnsubscribe = VEDMessagingTopicActionUnsubscribe;

class PendingTopicsTest : public MessagingFixture {
protected:
    void SetUp() override {
        MessagingFixture::SetUp();
        list_ = std::make_shared<VEDMessagingPendingTopicsList>();
        delegate_ = std::make_shared<RecordingListDelegate>();
        list_->setDelegate(delegate_);
    }
    // The handler's outcomes under `name`, in order ("ok" or the error code).
    VEDMessagingTopicOperationCompletion handler(const std::string& name) {
        // Stores its own copy of the name but refers to the fixture, so it must not run after the
        // test has ended.
        return [this, name](foundation::ErrorPtr error) {
            outcomes.push_back(name + " " + (error ? std::to_string(error->code) : "ok"));
        };
    }
    // Waits for at least `count` requests and then insists on exactly that many. It stops as soon
    // as the number is reached, so a surplus request that comes later is missed unless the test
    // pumps again.
    bool requestsReach(size_t count) {
        return pumpUntil([&] { return delegate_->requestCount() >= count; }) && delegate_->requestCount() == count;
    }

    std::shared_ptr<VEDMessagingPendingTopicsList> list_;
    std::shared_ptr<RecordingListDelegate> delegate_;
    std::vector<std::string> outcomes;
};

// Three additions of the same change share one request, and its single end runs both handlers in
// the order they were added. A null handler is allowed and simply has nothing to run.
TEST_F(PendingTopicsTest, OneRequestPerTopicAndEveryHandlerInOrderWithItsResult) {
    list_->addOperationForTopic("/topics/a", kSubscribe, handler("first"));
    list_->addOperationForTopic("/topics/a", kSubscribe, handler("second"));
    list_->addOperationForTopic("/topics/a", kSubscribe, nullptr);
    ASSERT_TRUE(requestsReach(1));
    // Gives a wrongly repeated request the chance to arrive before the count is checked again.
    pump();
    EXPECT_EQ(delegate_->requestCount(), 1u);
    EXPECT_EQ(delegate_->updates, 1u);  // a topic already queued is not archived again
    delegate_->end("/topics/a");
    ASSERT_TRUE(pumpUntil([&] { return outcomes.size() == 2; }));
    EXPECT_EQ(outcomes, (std::vector<std::string>{"first ok", "second ok"}));
    // With its last topic ended, the batch itself is removed too.
    EXPECT_EQ(list_->numberOfBatchesForTesting(), 0u);
}

TEST_F(PendingTopicsTest, BatchesOfOneActionRunOneAfterTheOther) {
    // Without permission to request, the five changes stay queued, so the batches can be compared
    // before any of them is worked on.
    delegate_->canRequest = false;
    list_->addOperationForTopic("/topics/a", kSubscribe, nullptr);
    list_->addOperationForTopic("/topics/b", kSubscribe, nullptr);
    list_->addOperationForTopic("/topics/c", kUnsubscribe, nullptr);
    list_->addOperationForTopic("/topics/d", kSubscribe, nullptr);
    list_->addOperationForTopic("/topics/a", kUnsubscribe, nullptr);
    // A change joins the last batch only if the action is the same. So b joins a, c opens a second
    // batch, and d opens a third rather than joining the first, which would move it ahead of c.
    // The later unsubscribe of a does not cancel its subscribe; both remain, in order.
    EXPECT_EQ(list_->batches(), (Batches{{kSubscribe, {"/topics/a", "/topics/b"}},
                                         {kUnsubscribe, {"/topics/c"}},
                                         {kSubscribe, {"/topics/d"}},
                                         {kUnsubscribe, {"/topics/a"}}}));
    pump();
    EXPECT_EQ(delegate_->requestCount(), 0u);  // nothing without a token

    delegate_->canRequest = true;
    // Asks for the whole oldest batch at once, within this call: the requests are compared next
    // without a pump.
    list_->resumeOperationsIfNeeded();
    EXPECT_EQ(delegate_->requests, (std::vector<std::pair<std::string, VEDMessagingTopicAction>>{
                                       {"/topics/a", kSubscribe}, {"/topics/b", kSubscribe}}));
    delegate_->end("/topics/a");
    pump();
    EXPECT_EQ(delegate_->requestCount(), 2u);  // the batch waits for b
    delegate_->end("/topics/b");
    // Only when both a and b have ended does the next batch start, and it holds c alone.
    ASSERT_TRUE(requestsReach(3));
    EXPECT_EQ(delegate_->requests[2], std::make_pair(std::string("/topics/c"), kUnsubscribe));
}

// Two topics of one batch end differently. The URL error leaves a in the list with its handler not
// yet called, while b's error is final: its handler gets the code, and b is removed.
TEST_F(PendingTopicsTest, ATransportErrorKeepsTheTopicAndItsHandlersAnyOtherEndsIt) {
    list_->addOperationForTopic("/topics/a", kSubscribe, handler("a"));
    list_->addOperationForTopic("/topics/b", kSubscribe, handler("b"));
    ASSERT_TRUE(requestsReach(2));
    delegate_->end("/topics/a", std::make_shared<foundation::Error>(foundation::NSURLErrorDomain, -1009));
    // Ends are handled on a concurrent queue: until a's is, a counts as in flight and b's end
    // would not ask for it again.
    pump();
    delegate_->end("/topics/b", std::make_shared<foundation::Error>(
                                    errorWithRAZErrorCode(kVEDMessagingErrorCodePubSubOperationIsCancelled)));
    ASSERT_TRUE(pumpUntil([&] { return !outcomes.empty(); }));
    EXPECT_EQ(outcomes, std::vector<std::string>{"b 3005"});
    // The batch stays for a alone, and no outcome has been recorded for a so far.
    EXPECT_EQ(list_->batches(), (Batches{{kSubscribe, {"/topics/a"}}}));

    // The ended request made the list resume: a is asked again, and this time it ends.
    ASSERT_TRUE(requestsReach(3));
    // The handler added at the start is the one called now, so it survived the failed attempt.
    delegate_->end("/topics/a");
    ASSERT_TRUE(pumpUntil([&] { return outcomes.size() == 2; }));
    EXPECT_EQ(outcomes[1], "a ok");
}

TEST_F(PendingTopicsTest, TheArchiveKeepsTheBatchesAndReadsBackWhatItCan) {
    // Keeps the list from sending requests, so it is the same when archived and when compared.
    delegate_->canRequest = false;
    list_->addOperationForTopic("/topics/a", kSubscribe, handler("a"));
    list_->addOperationForTopic("/topics/c", kUnsubscribe, nullptr);
    const auto bytes = foundation::KeyedArchiver::archivedDataWithRootObject(*list_);
    auto back = foundation::KeyedUnarchiver::unarchivedObjectOfClass<VEDMessagingPendingTopicsList>(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->batches(), list_->batches());
    // The exact comparison works because the virtual clock does not move between archiving and
    // this check.
    EXPECT_EQ(back->archiveDateForTesting(), foundation::Date::now());

    // An empty batch is dropped; an action of 5 is a subscribe.
    struct Stored : foundation::Coding {
        std::vector<std::pair<int64_t, foundation::Array>> batches;
        // Uses the real list's archive name, so the unarchiver reads these hand-made contents as a
        // pending topics list.
        std::string_view archiveClassName() const override { return VEDMessagingPendingTopicsList::kArchiveClassName; }
        void encodeWithCoder(foundation::KeyedArchiver& coder) const override {
            // Owns the batches while `nested` holds plain pointers to them, so it must live until
            // encodeObjects has returned. Each batch is allocated separately, so its address stays
            // valid as this vector grows.
            std::vector<std::unique_ptr<StoredBatch>> owned;
            std::vector<const foundation::Coding*> nested;
            for (const auto& [action, topics] : batches) {
                owned.push_back(std::make_unique<StoredBatch>(action, topics));
                nested.push_back(owned.back().get());
            }
            coder.encodeObjects(nested, "batches");
        }
        struct StoredBatch : foundation::Coding {
            StoredBatch(int64_t action, foundation::Array topics) : action(action), topics(std::move(topics)) {}
            int64_t action;
            foundation::Array topics;
            std::string_view archiveClassName() const override { return VEDMessagingTopicBatch::kArchiveClassName; }
            void encodeWithCoder(foundation::KeyedArchiver& coder) const override {
                coder.encodeInt64(action, "action");
                coder.encodeObject(foundation::Value(topics), "topics");
            }
        };
    };
    Stored stored;
    // The first batch has the unknown action 5 and a number among its topics: it reads back as a
    // subscribe of x, without the 7. The second has no topics and disappears. The third shows that
    // 1 is the unsubscribe action.
    stored.batches = {{5, {"/topics/x", int64_t(7)}}, {1, {}}, {1, {"/topics/y"}}};
    back = foundation::KeyedUnarchiver::unarchivedObjectOfClass<VEDMessagingPendingTopicsList>(
        foundation::KeyedArchiver::archivedDataWithRootObject(stored));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->batches(), (Batches{{kSubscribe, {"/topics/x"}}, {kUnsubscribe, {"/topics/y"}}}));
    // The stored form writes no date, and the list still reads back, just without one.
    EXPECT_FALSE(back->archiveDateForTesting());
}

// Runs the real topic subscriptions and client against a local topic server, so a test can check
// which requests really arrived.
class TopicSubscriptionsTest : public ConnectedClientFixture {
protected:
    void SetUp() override {
        ConnectedClientFixture::SetUp();
        ASSERT_TRUE(topicServer_.start());
        // Points the subscriptions at the local server, whose address is known only once it has
        // started.
        environment.set(kVEDMessagingSubscriptionsServerVariable, topicServer_.endpointURL());
        vediriri_messaging::resetForTesting();
    }
    void TearDown() override {
        topicServer_.stop();
        ConnectedClientFixture::TearDown();
    }
    std::shared_ptr<VEDMessagingPubSub> pubsub() {
        // The token is looked up whenever it is asked for, not copied, so a test can create the
        // object without a token and supply one later through token_.
        return VEDMessagingPubSub::create(client_, [this] { return token_; });
    }
    // The topics the endpoint was asked for, with "-" before an unsubscribe.
    std::vector<std::string> requested() const {
        // Requests in the order the server received them. "?" stands for a request without a topic
        // field, so a malformed one shows up in the comparison instead of being skipped.
        std::vector<std::string> topics;
        for (const auto& request : topicServer_.requests()) {
            topics.push_back((request.field("delete") ? "-" : "") + request.field("X-vur.topic").value_or("?"));
        }
        return topics;
    }

    FakeTopicServer topicServer_;
    std::optional<std::string> token_;
};

// The unsubscribe is stored by one object and carried out by another, which then runs its own
// subscribe. The order matters: run the other way round, the user would end up unsubscribed from
// x.
TEST_F(TopicSubscriptionsTest, ChangesWaitForATokenAndSurviveARelaunchOldestFirst) {
    checkIn();
    {
        // Lives only in this block, so the second object can know of the unsubscribe only from
        // what was stored.
        auto first = pubsub();
        first->unsubscribeFromTopic("/topics/x", nullptr);
        pump();
        EXPECT_EQ(topicServer_.requestCount(), 0u);
    }
    // A relaunch: the stored unsubscribe of x runs before the app's new subscribe of x.
    auto second = pubsub();
    std::vector<std::string> outcomes;
    second->subscribeToTopic("/topics/x", [&](foundation::ErrorPtr error) {
        outcomes.push_back(error ? std::to_string(error->code) : "ok");
    });
    // Set before the sync, which would find no token otherwise and leave both changes waiting.
    token_ = "token";
    second->scheduleSync(true);
    ASSERT_TRUE(pumpUntil([&] { return !outcomes.empty(); }));
    EXPECT_EQ(outcomes, std::vector<std::string>{"ok"});
    EXPECT_EQ(requested(), (std::vector<std::string>{"-/topics/x", "/topics/x"}));
    EXPECT_EQ(second->pendingTopicUpdates()->numberOfBatchesForTesting(), 0u);

    // Unreadable stored bytes give an empty list.
    utilities::VZUUserDefaults::standardUserDefaults()->setObject(foundation::Value(foundation::Data{1, 2, 3}),
                                                                  kVEDMessagingPendingSubscriptionsKey);
    EXPECT_EQ(pubsub()->pendingTopicUpdates()->numberOfBatchesForTesting(), 0u);
}

// The change is made while nothing can be written, so at first it exists only in memory. The save
// must then succeed by a retry, since no later change triggers one.
TEST_F(TopicSubscriptionsTest, AChangeAFullDiskKeptInMemoryIsSavedOnceRoomReturnsAndOutlivesAKill) {
    checkIn();
    auto first = pubsub();  // no token: the change waits, as with the topic service out of reach
    // In force before the subscribe, so the very first save already fails.
    foundation::ScopedOverride diskFull(foundation::PreferencesFile::writesFailForTesting(), true);
    first->subscribeToTopic("/topics/news", nullptr);
    foundation::RunLoop::main().runFor(3 * VEDMessagingPubSub::kArchiveRetryInterval);  // retries fail meanwhile
    // One line for the whole outage, although the time that passed allows for several failed
    // retries.
    EXPECT_EQ(messagesWithCode("I-RAZ009004").size(), 1u);
    EXPECT_TRUE(messagesWithCode("I-RAZ009005").empty());

    diskFull.set(false);  // room again; nothing changes the list after it
    // The wait is limited to one retry interval, so the save has to come with the next retry after
    // room returns.
    EXPECT_TRUE(
        pumpUntil([&] { return !messagesWithCode("I-RAZ009005").empty(); }, VEDMessagingPubSub::kArchiveRetryInterval));
    relaunch();  // a kill: only what reached the disk is left
    auto second = pubsub();
    // Read from the disk alone; the token is still missing, so the batch has not been worked on
    // yet.
    EXPECT_EQ(second->pendingTopicUpdates()->batches(), (Batches{{kSubscribe, {"/topics/news"}}}));
    token_ = "token";
    second->scheduleSync(true);
    ASSERT_TRUE(pumpUntil([&] { return topicServer_.requestCount() == 1; }));
    EXPECT_EQ(requested(), std::vector<std::string>{"/topics/news"});
}

TEST_F(TopicSubscriptionsTest, OneChangeIsCheckedBeforeItGoesToTheClient) {
    std::vector<std::string> outcomes;
    auto record = [&](foundation::ErrorPtr error) { outcomes.push_back(error ? std::to_string(error->code) : "ok"); };
    // Without a client even a valid topic is refused, with 3004.
    VEDMessagingPubSub withoutClient(nullptr, {});
    withoutClient.subscribeWithToken("token", "/topics/a", std::nullopt, record);
    auto pubsub = this->pubsub();
    // The space makes the topic invalid, for an unsubscribe as well as for a subscribe; both end
    // with 3003.
    pubsub->subscribeWithToken("token", "/topics/a b", std::nullopt, record);
    pubsub->unsubscribeWithToken("token", "/topics/a b", std::nullopt, record);
    // Compared without a pump, so refusals reach the completion before the call returns.
    EXPECT_EQ(outcomes, (std::vector<std::string>{"3004", "3003", "3003"}));
    EXPECT_EQ(messagesWithCode("I-RAZ009000"),
              std::vector<std::string>{"Invalid VEDMessaging Pubsub topic /topics/a b"});
    EXPECT_EQ(messagesWithCode("I-RAZ009002").size(), 1u);

    checkIn();
    // An option whose value is not a string does not make the change fail; it costs one 9001 line,
    // and the subscribe still goes out.
    pubsub->subscribeWithToken("token", "/topics/a", foundation::Dictionary{{"kept", "v"}, {"dropped", int64_t(1)}},
                               record);
    ASSERT_TRUE(pumpUntil([&] { return outcomes.size() == 4; }));
    EXPECT_EQ(outcomes[3], "ok");
    EXPECT_EQ(messagesWithCode("I-RAZ009001").size(), 1u);
    // The only request the server saw, so none of the refused changes reached it.
    EXPECT_EQ(requested(), std::vector<std::string>{"/topics/a"});
}

}  // namespace
}  // namespace vedtest::messaging
