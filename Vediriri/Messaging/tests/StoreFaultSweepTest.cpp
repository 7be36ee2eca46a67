// The reliable store's upstream messages on a disk whose every file operation fails in turn,
// once and from then on: a message stored, and acknowledged ones deleted. Whatever fails, the
// file stays sound, every message reported stored stays until it is deleted, and a failure
// is answered and logged.

#include <gtest/gtest.h>

#include "Vediriri/Messaging/tests/StoreFixture.h"
#include "testing/FaultSweep.h"

namespace vedtest::messaging {
namespace {

class StoreFaultSweepTest : public StoreFixture {
protected:
    void TearDown() override {
        store_.reset();  // closed before the VFS goes
        StoreFixture::TearDown();
    }

    // A new file holding the messages 1, 2 and 3, on a sound disk.
    void openWithThreeMessages() {
        store_.reset();
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(supportFile() + suffix);
        store_ = std::make_unique<VEDMessagingRmq2PersistentStore>("rmq2");
        for (int64_t id : {1, 2, 3}) ASSERT_TRUE(store_->saveMessageWithRmqId(id, 8, {1, 2, 3}, nullptr));
        log_.clear();
    }
    // What the next start finds: the file opened anew, which also takes up its log.
    std::string storedIDsAfterRestart(const InjectedFault& fault) {
        store_.reset();
        store_ = std::make_unique<VEDMessagingRmq2PersistentStore>("rmq2");
        EXPECT_EQ(sqlite(supportFile(), "PRAGMA integrity_check;"), "ok\n") << fault.description();
        std::string ids;
        store_->scanOutgoingRmqMessagesWithHandler(
            [&](int64_t id, int8_t, const foundation::Data&) { ids += std::to_string(id) + " "; });
        return ids;
    }

    ScopedFaultySqliteVfs disk_;
    std::unique_ptr<VEDMessagingRmq2PersistentStore> store_;
};

TEST_F(StoreFaultSweepTest, AMessageStoredIsKeptAndOneThatFailedIsSaid) {
    bool saved = false;
    const int64_t runs = sweepFaults(
        disk_, [&] { openWithThreeMessages(); },
        [&] {
            saved = store_->saveMessageWithRmqId(4, 8, {4}, nullptr);
            if (!saved) {
                EXPECT_FALSE(messagesWithCode("I-RAZ013006").empty()) << "a failed save is logged";
            }
        },
        [&](const InjectedFault& fault) {
            const std::string ids = storedIDsAfterRestart(fault);
            if (saved) {
                EXPECT_EQ(ids, "1 2 3 4 ") << fault.description();
            } else {
                EXPECT_TRUE(ids == "1 2 3 " || ids == "1 2 3 4 ") << fault.description() << ": " << ids;
            }
        });
    EXPECT_GT(runs, 0);
}

TEST_F(StoreFaultSweepTest, AcknowledgedMessagesGoAllOrNoneAndNoOther) {
    int deleted = 0;
    const int64_t runs = sweepFaults(
        disk_, [&] { openWithThreeMessages(); },
        [&] {
            deleted = store_->deleteOutgoingRmqMessagesWithIds({1, 2});
        },
        [&](const InjectedFault& fault) {
            const std::string ids = storedIDsAfterRestart(fault);
            if (deleted == 2) {
                EXPECT_EQ(ids, "3 ") << fault.description();
            } else {
                EXPECT_EQ(deleted, 0) << fault.description();
                EXPECT_TRUE(ids == "1 2 3 " || ids == "3 ") << fault.description() << ": " << ids;
            }
        });
    EXPECT_GT(runs, 0);
}

}  // namespace
}  // namespace vedtest::messaging
