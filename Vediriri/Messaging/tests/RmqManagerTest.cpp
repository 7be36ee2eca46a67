// The reliable message manager on a real store in a temporary container.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "Vediriri/Messaging/VEDMessagingRmqManager.h"
#include "Vediriri/Messaging/tests/StoreFixture.h"

namespace vedtest::messaging {
namespace {

using foundation::Data;

class RmqManagerTest : public StoreFixture {
protected:
    // A manager on a store that the statements (run by the `sqlite3` program) filled first.
    std::unique_ptr<VEDMessagingRmqManager> managerAfter(const std::string& statements) {
        { VEDMessagingRmq2PersistentStore create("rmq2"); }
        if (!statements.empty()) sqlite(supportFile(), statements);
        auto manager = std::make_unique<VEDMessagingRmqManager>("rmq2");
        manager->loadRmqId();
        return manager;
    }
    StatementRecorder recorder_;
};

TEST_F(RmqManagerTest, IdsContinueAboveEveryIdStoredOrAcknowledged) {
    const std::pair<const char*, int64_t> cases[] = {
        {"", 2},
        {"INSERT INTO outgoingRmqMessages (rmq_id, type) VALUES (5, 8), (9, 8);", 11},
        {"INSERT INTO lastrmqid (_id, rmq_id) VALUES (1, 8);", 10},
        // Acknowledged up to 50 with 5 still stored: 51 was recorded, so 53 comes next.
        {"INSERT INTO outgoingRmqMessages (rmq_id, type) VALUES (5, 8); INSERT INTO lastrmqid VALUES (1, 51);", 53},
        // A last-ID row behind the stored messages (as a run that was killed leaves it) costs nothing.
        {"INSERT INTO outgoingRmqMessages (rmq_id, type) VALUES (5, 8), (8118, 8); "
         "INSERT INTO lastrmqid VALUES (1, 730);",
         8120},
    };
    for (const auto& [statements, next] : cases) {
        SCOPED_TRACE(statements);
        VEDMessagingRmq2PersistentStore::removeDatabase("rmq2");
        auto manager = managerAfter(statements);
        const int64_t loaded = manager->rmqId();
        manager->loadRmqId();
        EXPECT_EQ(loaded, next - 1);
        EXPECT_EQ(manager->rmqId(), loaded) << "a second load keeps the first value";
        EXPECT_EQ(manager->nextRmqId(), next);
    }
}

// Once a mark holds the largest value, every later message used to get that one ID, and one
// acknowledgement deleted them all. Two messages are saved on each store; none means refused.
TEST_F(RmqManagerTest, AUsedUpSequenceNeverHandsOutOneIdTwice) {
    struct Case {
        const char* statements;
        const char* first;
        const char* second;
    };
    const Case cases[] = {
        // A new sequence just above the stored messages, which the next start continues.
        {"INSERT INTO lastrmqid VALUES (1, 9223372036854775807); INSERT INTO outgoingRmqMessages (rmq_id, type) "
         "VALUES (5, 8);",
         "6", "7"},
        {"INSERT INTO lastrmqid VALUES (1, 9223372036854775807);", "2", "3"},
        // The last ID above the stored message, then none is left.
        {"INSERT INTO outgoingRmqMessages (rmq_id, type) VALUES (9223372036854775806, 8);", "9223372036854775807",
         nullptr},
        {"INSERT INTO outgoingRmqMessages (rmq_id, type) VALUES (9223372036854775807, 8);", nullptr, nullptr},
    };
    for (const auto& [statements, first, second] : cases) {
        SCOPED_TRACE(statements);
        VEDMessagingRmq2PersistentStore::removeDatabase("rmq2");
        auto manager = managerAfter(statements);
        std::vector<std::string> saved;
        for (const char* expected : {first, second}) {
            DorevDataMessageStanza stanza;
            foundation::Error error;
            EXPECT_EQ(manager->saveRmqMessage(stanza, &error), expected != nullptr);
            if (!expected) {
                EXPECT_EQ(error.code, 1004);
                continue;
            }
            EXPECT_EQ(stanza.persistent_id(), expected);
            saved.push_back(stanza.persistent_id());
        }
        EXPECT_EQ(sqlite(supportFile(), "SELECT count(*) - count(DISTINCT rmq_id) FROM outgoingRmqMessages;"), "0\n");
        if (!saved.empty()) {
            EXPECT_EQ(manager->removeRmqMessagesWithRmqIds({saved.front()}), 1);
        }
        if (second) {
            VEDMessagingRmqManager restarted("rmq2");
            restarted.loadRmqId();
            EXPECT_GT(restarted.nextRmqId().value_or(0), std::stoll(second));
            EXPECT_LT(restarted.rmqId(), std::numeric_limits<int64_t>::max());
        }
    }
    EXPECT_EQ(log_.entriesWithCode("I-RAZ013012").size(), 6u) << "one per new sequence and per refusal";
}

TEST_F(RmqManagerTest, SavingGivesAStanzaWithoutIdTheNextOneAndKeepsAGivenOne) {
    auto manager = managerAfter("");
    DorevDataMessageStanza fresh;
    fresh.set_category("c");
    ASSERT_TRUE(manager->saveRmqMessage(fresh, nullptr));
    EXPECT_EQ(fresh.persistent_id(), "2");
    DorevDataMessageStanza given;
    given.set_persistent_id("42");
    ASSERT_TRUE(manager->saveRmqMessage(given, nullptr));
    EXPECT_EQ(manager->rmqId(), 2) << "no ID handed out for a stanza that has one";
    EXPECT_EQ(sqlite(supportFile(), "SELECT rmq_id, type FROM outgoingRmqMessages ORDER BY rmq_id;"), "2|8\n42|8\n");
}

TEST_F(RmqManagerTest, RemovalRecordsTheNextIdOnlyWhenItReachesTheCurrentOne) {
    auto manager = managerAfter("");
    for (int i = 0; i < 6; ++i) {
        DorevDataMessageStanza stanza;
        ASSERT_TRUE(manager->saveRmqMessage(stanza, nullptr));
    }
    ASSERT_EQ(manager->rmqId(), 7);
    EXPECT_EQ(manager->removeRmqMessagesWithRmqIds({"3"}), 1);
    EXPECT_EQ(manager->querylastRmqIdForTesting(), 0);
    EXPECT_EQ(manager->removeRmqMessagesWithRmqId("7"), 1);
    EXPECT_EQ(manager->querylastRmqIdForTesting(), 8);
    recorder_.statements.clear();
    EXPECT_EQ(manager->removeRmqMessagesWithRmqIds({}), 0);
    EXPECT_TRUE(recorder_.statements.empty());
}

TEST_F(RmqManagerTest, ADataOnlyScanParsesStoredStanzasAndSkipsOtherTags) {
    auto manager = managerAfter(
        "INSERT INTO outgoingRmqMessages (rmq_id, type, data) VALUES (3, 7, x'0801'), (4, 8, x'4a0170'), "
        "(5, 8, x'4a09');");
    std::vector<std::pair<int64_t, std::string>> seen;
    manager->scanWithRmqMessageHandler(nullptr, [&](int64_t id, const DorevDataMessageStanza* stanza) {
        seen.emplace_back(id, stanza ? stanza->persistent_id() : "<unparsable>");
    });
    EXPECT_EQ(seen, (std::vector<std::pair<int64_t, std::string>>{{4, "p"}, {5, "<unparsable>"}}));
    int all = 0;
    manager->scanWithRmqMessageHandler([&](int64_t, int8_t, const Data&) { ++all; }, nullptr);
    EXPECT_EQ(all, 3);
}

}  // namespace
}  // namespace vedtest::messaging
