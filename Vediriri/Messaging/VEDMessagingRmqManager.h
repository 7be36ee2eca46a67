#pragma once
// VEDMessagingRmqManager: the one way cloud messaging uses its reliable message store. It
// hands out upstream message IDs and keeps their high-water mark, stores upstream messages
// under them until the service acknowledges them, replays stored ones, keeps downstream
// IDs whose receipt is not confirmed, and passes the duplicate-suppression records through.
// Every operation but the ID counter is one call into the store, whose answers and errors
// pass through unchanged.
//
// IDs: rmqId() is -1 until loadRmqId(), which runs once per start (a second call keeps the
// first value) and starts from the larger of the highest stored message and the last-ID
// row, plus one (a last-ID row behind the stored messages, or none, is thus harmless);
// nextRmqId() increments and answers it, so an empty store hands out 2 first. An upstream
// ID travels as its decimal text in the message's persistent-ID field.
//
// Never one ID twice: only a damaged file or a service acknowledging an ID never handed out
// takes a mark to the largest 64-bit value. When the sequence is used up there, nextRmqId
// starts a new one just above the highest stored message, records it as the last ID (so the
// next start continues it) and logs 13012 (warning). When a stored message holds the largest
// value itself no ID is left: it answers none and logs 13012 (error), and saveRmqMessage
// fails for a message without ID, which is not stored.
//
// Threads: main thread only (nextRmqId is a plain increment), asserted by the ID counter and
// by the store for every other operation; no lock.

#include <google/protobuf/message.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Vediriri/Messaging/Protos/Dorev.h"
#include "Vediriri/Messaging/VEDMessagingRmq2PersistentStore.h"

using VEDMessagingRmqMessageHandler = std::function<void(int64_t rmqId, int8_t tag, const foundation::Data& data)>;
// The stanza is null when the stored bytes do not parse.
using VEDMessagingDataMessageHandler = std::function<void(int64_t rmqId, const DorevDataMessageStanza* stanza)>;

class VEDMessagingRmqScanner {
public:
    virtual ~VEDMessagingRmqScanner() = default;
    // Replays the stored upstream messages (ID not 0) in ascending ID order, synchronously:
    // the message handler gets every one, the data-message handler those of tag 8, parsed.
    // Either handler may be empty; with both empty nothing is read.
    virtual void scanWithRmqMessageHandler(const VEDMessagingRmqMessageHandler& messageHandler,
                                           const VEDMessagingDataMessageHandler& dataMessageHandler) = 0;
};

class VEDMessagingRmqManager : public VEDMessagingRmqScanner {
public:
    explicit VEDMessagingRmqManager(const std::string& databaseName);

    void loadRmqId();
    void loadInitialOutgoingPersistentId();
    std::optional<int64_t> nextRmqId();
    int64_t rmqId() const { return rmqId_; }

    // Gives the message the next ID as its persistent ID when it has none, then stores it
    // under that ID's integer value with the message's frame tag. No ID left: false, with
    // the error 1004 of "com.vazuru.raz".
    [[nodiscard]] bool saveRmqMessage(google::protobuf::Message& message, foundation::Error* error);
    [[nodiscard]] bool saveMessage(const google::protobuf::Message& message, int64_t rmqId, int8_t tag,
                                   foundation::Error* error);
    void saveLastOutgoingRmqId(int64_t rmqId);
    int64_t queryHighestRmqId() { return rmq2Store_->queryHighestRmqId(); }
    int64_t querylastRmqIdForTesting() { return rmq2Store_->queryLastRmqId(); }

    // Acknowledged upstream IDs (decimal text): records the largest + 1 as the last ID when
    // that is at least rmqId(), then deletes them; answers the rows deleted (0 and nothing
    // written for an empty list).
    int removeRmqMessagesWithRmqId(const std::string& rmqId) { return removeRmqMessagesWithRmqIds({rmqId}); }
    int removeRmqMessagesWithRmqIds(const std::vector<std::string>& rmqIds);
    void ackReceivedForRmqId(const std::string&) {}

    [[nodiscard]] bool saveS2dMessageWithRmqId(const std::string& rmqId) {
        return rmq2Store_->saveUnackedS2dMessageWithRmqId(rmqId);
    }
    std::vector<std::string> unackedS2dRmqIds() { return rmq2Store_->unackedS2dRmqIds(); }
    void removeS2dIds(const std::vector<std::string>& rmqIds) {
        rmq2Store_->deleteMessagesFromTable(kTableS2DRmqIds, rmqIds);
    }

    void scanWithRmqMessageHandler(const VEDMessagingRmqMessageHandler& messageHandler,
                                   const VEDMessagingDataMessageHandler& dataMessageHandler) override;
    // The stored data messages (tag 8) among the IDs, in ascending ID order, as the scan hands
    // them to its data-message handler: a row counts when its ID written in decimal is one of
    // the texts. Found through the store's index, so an acknowledgement costs what it names.
    void scanDataMessagesWithRmqIds(const std::vector<std::string>& rmqIds,
                                    const VEDMessagingDataMessageHandler& dataMessageHandler);

    std::optional<VEDMessagingPersistentSyncMessage> querySyncMessageWithRmqID(const std::string& rmqID) {
        return rmq2Store_->querySyncMessageWithRmqID(rmqID);
    }
    bool deleteSyncMessageWithRmqID(const std::string& rmqID) { return rmq2Store_->deleteSyncMessageWithRmqID(rmqID); }
    int deleteExpiredOrFinishedSyncMessages(foundation::Error* error) {
        return rmq2Store_->deleteExpiredOrFinishedSyncMessages(error);
    }
    [[nodiscard]] bool saveSyncMessageWithRmqID(const std::string& rmqID, int64_t expirationTime, bool apnsReceived,
                                                bool mcsReceived, foundation::Error* error) {
        return rmq2Store_->saveSyncMessageWithRmqID(rmqID, expirationTime, apnsReceived, mcsReceived, error);
    }
    [[nodiscard]] bool updateSyncMessageViaAPNSWithRmqID(const std::string& rmqID, foundation::Error* error) {
        return rmq2Store_->updateSyncMessageViaAPNSWithRmqID(rmqID, error);
    }
    [[nodiscard]] bool updateSyncMessageViaMCSWithRmqID(const std::string& rmqID, foundation::Error* error) {
        return rmq2Store_->updateSyncMessageViaMCSWithRmqID(rmqID, error);
    }

private:
    std::unique_ptr<VEDMessagingRmq2PersistentStore> rmq2Store_;
    int64_t rmqId_ = -1;
};
