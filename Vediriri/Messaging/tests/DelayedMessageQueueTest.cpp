// The delayed upstream queue over the reliable store on the virtual clock: one timer at the
// earliest due moment, the in-memory limit, and what the store is read for.

#include <gtest/gtest.h>

#include "Vediriri/Messaging/VEDMessagingDelayedMessageQueue.h"
#include "Vediriri/Messaging/VEDMessagingRmqManager.h"
#include "Vediriri/Messaging/tests/StoreFixture.h"

namespace vedtest::messaging {
namespace {

DorevDataMessageStanza delayed(const std::string& id, int32_t maxDelay, int32_t ttl = 0) {
    DorevDataMessageStanza message;
    message.set_id(id);
    message.set_ttl(ttl);
    if (maxDelay > 0) message.set_max_delay(maxDelay);
    message.set_sent(int64_t(foundation::Date::now().timeIntervalSince1970()));
    return message;
}

class DelayedMessageQueueTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        manager_ = std::make_shared<VEDMessagingRmqManager>("rmq2");
        manager_->loadRmqId();
        queue_ = std::make_unique<VEDMessagingDelayedMessageQueue>(
            manager_, [this](const std::vector<DorevDataMessageStanza>& messages) {
                std::vector<std::string> ids;
                for (const auto& message : messages) ids.push_back(message.id());
                handedOver_.push_back({clock().now() - start_, ids});
            });
        start_ = clock().now();
    }
    void TearDown() override {
        queue_.reset();
        StoreFixture::TearDown();
    }
    // Stores a delayed message with a time to live, as the data message manager does, and queues it.
    void storeAndQueue(const std::string& id, int32_t maxDelay) {
        auto message = delayed(id, maxDelay, 60);
        ASSERT_TRUE(manager_->saveRmqMessage(message, nullptr));
        ASSERT_TRUE(queue_->queueMessage(message));
    }
    static std::vector<std::string> ids(const std::vector<DorevDataMessageStanza>& messages) {
        std::vector<std::string> all;
        for (const auto& message : messages) all.push_back(message.id());
        return all;
    }

    struct HandOver {
        double at;  // seconds after the start
        std::vector<std::string> ids;
        bool operator==(const HandOver&) const = default;
    };
    std::shared_ptr<VEDMessagingRmqManager> manager_;
    std::unique_ptr<VEDMessagingDelayedMessageQueue> queue_;
    std::vector<HandOver> handedOver_;
    double start_ = 0;
};

TEST_F(DelayedMessageQueueTest, EverythingLeavesWithTheEarliestDueMessage) {
    ASSERT_TRUE(queue_->queueMessage(delayed("a", 30)));
    foundation::RunLoop::main().runFor(5);
    ASSERT_TRUE(queue_->queueMessage(delayed("b", 10)));  // due at 15: the timer moves
    ASSERT_TRUE(queue_->queueMessage(delayed("c", 60)));  // due at 65: it stays
    EXPECT_EQ(queue_->scheduledTimeoutMillisecondsForTesting(), int64_t(start_ + 15) * 1000);
    foundation::RunLoop::main().runFor(100);
    EXPECT_EQ(handedOver_, (std::vector<HandOver>{{15, {"a", "b", "c"}}}));
    EXPECT_FALSE(queue_->isTimeoutScheduled());

    ASSERT_TRUE(queue_->queueMessage(delayed("d", 30)));  // starts again
    foundation::RunLoop::main().runFor(30);
    EXPECT_EQ(handedOver_.back(), (HandOver{135, {"d"}}));
}

TEST_F(DelayedMessageQueueTest, TenInMemoryRefuseEveryFurtherMessage) {
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(queue_->queueMessage(delayed("m" + std::to_string(i), 30)));
    EXPECT_FALSE(queue_->queueMessage(delayed("eleventh", 30)));
    EXPECT_FALSE(queue_->queueMessage(delayed("stored", 30, 60)));
    EXPECT_EQ(queue_->messageCount(), 10);
}

TEST_F(DelayedMessageQueueTest, AnEmptyHandOverReadsNothing) {
    StatementRecorder recorder;
    EXPECT_TRUE(queue_->removeDelayedMessages().empty());
    ASSERT_TRUE(queue_->queueMessage(delayed("memory", 30)));
    EXPECT_EQ(ids(queue_->removeDelayedMessages()), (std::vector<std::string>{"memory"}));
    EXPECT_TRUE(recorder.statements.empty());
}

TEST_F(DelayedMessageQueueTest, TheStoreIsReadForDelayedMessagesSinceThePreviousReadEachOnce) {
    auto undelayed = delayed("undelayed", 0, 60);
    ASSERT_TRUE(manager_->saveRmqMessage(undelayed, nullptr));
    storeAndQueue("first", 30);
    ASSERT_TRUE(queue_->queueMessage(delayed("memory", 30)));
    EXPECT_EQ(ids(queue_->removeDelayedMessages()), (std::vector<std::string>{"memory", "first"}));
    EXPECT_EQ(queue_->lastDBScanTimestampSecondsForTesting(), int64_t(clock().now()));

    // In the same second: "first" was handed over already; "second" is new.
    storeAndQueue("second", 30);
    EXPECT_EQ(ids(queue_->removeDelayedMessages()), (std::vector<std::string>{"second"}));

    // A message stored earlier than the last read is not taken.
    auto old = delayed("old", 30, 60);
    old.set_sent(int64_t(clock().now()) - 1);
    ASSERT_TRUE(manager_->saveRmqMessage(old, nullptr));
    clock().advance(1);
    storeAndQueue("third", 30);
    EXPECT_EQ(ids(queue_->removeDelayedMessages()), (std::vector<std::string>{"third"}));
}

}  // namespace
}  // namespace vedtest::messaging
