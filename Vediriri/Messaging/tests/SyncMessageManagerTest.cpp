// Duplicate suppression on a real store, its rows checked with the `sqlite3` program.

#include <gtest/gtest.h>

#include "Vediriri/Messaging/VEDMessagingSyncMessageManager.h"
#include "Vediriri/Messaging/VEDMessagingUtilities.h"
#include "Vediriri/Messaging/tests/StoreFixture.h"

namespace vedtest::messaging {
namespace {

using foundation::Value;

// Sends sync messages to one manager as if from two channels, APNS and MCS, and compares its
// answers with the rows left in the store. The first arrival of an id returns false and leaves a
// row with an expiry and one flag per channel. A later arrival returns true, and the row goes once
// both channels have delivered. The remaining cases cover refused writes, the expiry arithmetic,
// low disk space, a missing id and the purge.
class SyncMessageManagerTest : public StoreFixture {
protected:
    void SetUp() override {
        StoreFixture::SetUp();
        manager_ = std::make_unique<VEDMessagingSyncMessageManager>(std::make_shared<VEDMessagingRmqManager>("rmq2"));
    }
    void TearDown() override {
        // The manager goes before the base teardown, so it does not outlive what StoreFixture set
        // up.
        manager_.reset();
        StoreFixture::TearDown();
    }
    std::string rows() {
        // The program prints one line per row with columns split by a bar, so an empty table reads
        // as an empty string.
        return sqlite(supportFile(), "SELECT rmq_id, expiration_ts, apns_recv, mcs_recv FROM incomingSyncMessages;");
    }
    std::unique_ptr<VEDMessagingSyncMessageManager> manager_;
};

TEST_F(SyncMessageManagerTest, TheSecondChannelsCopyIsADuplicateAndEndsTheRecord) {
    const foundation::Dictionary message{{"vur.message_id", Value("m1")}};
    // The message has no vur.ttl, so the default of 2419200 seconds (28 days) applies.
    const int64_t expiry = VEDMessagingCurrentTimestampInSeconds() + 2419200;
    // Both orders use the same id. The second pass can start with a first arrival only because the
    // first pass ended with the row deleted.
    for (bool pushFirst : {true, false}) {
        SCOPED_TRACE(pushFirst);
        EXPECT_FALSE(pushFirst ? manager_->didReceiveAPNSSyncMessage(message)
                               : manager_->didReceiveMCSSyncMessage(message));
        EXPECT_EQ(rows(), "m1|" + std::to_string(expiry) + (pushFirst ? "|1|0\n" : "|0|1\n"));
        EXPECT_TRUE(pushFirst ? manager_->didReceiveMCSSyncMessage(message)
                              : manager_->didReceiveAPNSSyncMessage(message));
        EXPECT_EQ(rows(), "");
    }
}

TEST_F(SyncMessageManagerTest, TheSameChannelTwiceIsADuplicateThatKeepsTheRecord) {
    const foundation::Dictionary message{{"vur.message_id", Value("m2")}, {"vur.ttl", Value(60)}};
    EXPECT_FALSE(manager_->didReceiveAPNSSyncMessage(message));
    EXPECT_TRUE(manager_->didReceiveAPNSSyncMessage(message));
    // The MCS flag is still 0, so the row stays to catch the copy that may yet come that way.
    EXPECT_EQ(rows(), "m2|" + std::to_string(VEDMessagingCurrentTimestampInSeconds() + 60) + "|1|0\n");
}

TEST_F(SyncMessageManagerTest, AnArrivalWithARecordIsADuplicateWhateverTheStoreAnswers) {
    const foundation::Dictionary message{{"vur.message_id", Value("m4")}};
    EXPECT_FALSE(manager_->didReceiveAPNSSyncMessage(message));
    const std::string stored = rows();
    // The triggers make updates and deletes on the table fail but leave inserts alone.
    sqlite(supportFile(),
           "CREATE TRIGGER refuseUpdate BEFORE UPDATE ON incomingSyncMessages BEGIN SELECT RAISE(FAIL, 'no'); END;"
           "CREATE TRIGGER refuseDelete BEFORE DELETE ON incomingSyncMessages BEGIN SELECT RAISE(FAIL, 'no'); END;");
    EXPECT_TRUE(manager_->didReceiveMCSSyncMessage(message));
    // Both messages appear, so a failed update does not keep the manager from trying the delete.
    EXPECT_EQ(messagesWithCode("I-RAZ016006"),
              std::vector<std::string>{"Failed to update MCS state for sync message m4"});
    EXPECT_EQ(messagesWithCode("I-RAZ016007"), std::vector<std::string>{"Failed to delete sync message m4"});
    EXPECT_EQ(rows(), stored);
}

TEST_F(SyncMessageManagerTest, ExpiryComesFromTheMessageOrDefaultsAndNeverOverflows) {
    const int64_t now = VEDMessagingCurrentTimestampInSeconds();
    using Dictionary = foundation::Dictionary;
    // The time to live may also come as a string: "60" counts as 60 seconds.
    EXPECT_EQ(VEDMessagingSyncMessageManager::expirationTimeForSyncMessage(Dictionary{{"vur.ttl", Value("60")}}),
              now + 60);
    EXPECT_EQ(VEDMessagingSyncMessageManager::expirationTimeForSyncMessage(Dictionary{}), now + 2419200);
    // Adding the current time to the largest 64-bit value would overflow, so the result stops at
    // INT64_MAX.
    EXPECT_EQ(VEDMessagingSyncMessageManager::expirationTimeForSyncMessage(
                  Dictionary{{"vur.ttl", Value("9223372036854775807")}}),
              INT64_MAX);
}

TEST_F(SyncMessageManagerTest, LittleFreeSpaceOrNoIdStoresNothing) {
    // 1 << 19 is 524288 bytes, reported as the free space until the end of this test.
    const foundation::ScopedOverride freeSize(foundation::FileManager::fileSystemFreeSizeForTesting(), 1 << 19);
    const foundation::Dictionary message{{"vur.message_id", Value("m3")}};
    EXPECT_FALSE(manager_->didReceiveAPNSSyncMessage(message));
    // Nothing was stored for the first arrival, so the second channel's copy cannot be recognised
    // and is also reported as new.
    EXPECT_FALSE(manager_->didReceiveMCSSyncMessage(message));
    EXPECT_EQ(rows(), "");
    EXPECT_FALSE(manager_->didReceiveAPNSSyncMessage({}));
    EXPECT_EQ(messagesWithCode("I-RAZ016002"), std::vector<std::string>{"Invalid nil rmqID for sync message."});
}

TEST_F(SyncMessageManagerTest, ThePurgeLogsWhatWentAndNothingWhenNothingGoes) {
    manager_->removeExpiredSyncMessages();
    EXPECT_FALSE(log_.containsCode("I-RAZ016001"));
    // A time to live of -5 puts the expiry five seconds in the past, so the row can be purged
    // without waiting.
    EXPECT_FALSE(manager_->didReceiveAPNSSyncMessage({{"vur.message_id", Value("old")}, {"vur.ttl", Value(-5)}}));
    manager_->removeExpiredSyncMessages();
    EXPECT_EQ(messagesWithCode("I-RAZ016001"),
              std::vector<std::string>{"Successfully deleted 1 sync messages from store"});
}

}  // namespace
}  // namespace vedtest::messaging
