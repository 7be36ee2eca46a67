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
// record, plus one (a last-ID record behind the stored messages is thus harmless);
// nextRmqId() increments and answers it, so a first store (record 0) hands out 2 first. A mark
// the store cannot read (a failed statement, as on a full disk whose log index SQLite cannot
// rebuild) is unknown, never 0: loadRmqId says so (13024, warning) and leaves rmqId() at -1, and
// nextRmqId reads both again (room may be back by then), once the store ran the open's checks it
// still owes (VEDMessagingRmq2PersistentStore.h, "Checks owed": a record missing by then goes to
// the clock's floor, as at the open), continuing above them, or, where they still cannot be read,
// starts above the clock's floor (VEDMessagingRmqIdFloor.h); the start holds once its first block
// is recorded (until then each call reads again) and is said in a line (13024; error for the
// floor). A store
// made where an earlier file was set aside holds a last-ID record above what that file handed
// out, and one whose record was lost or deleted holds the clock's floor
// (VEDMessagingRmq2PersistentStore.h, VEDMessagingRmqIdFloor.h): it starts above it. An upstream
// ID travels as its decimal text in the message's persistent-ID field; IDs are integers from
// 1 to kVEDMessagingLargestRmqId, and are compared as such.
//
// What a power cut keeps: the last-ID record says how far IDs were handed out, ahead of them.
// Before it hands out an ID beyond the record, nextRmqId records the end of a block of
// kVEDMessagingRmqIdBlock IDs from it durably (the store's recordLastRmqIdDurably: a commit
// that waits for the disk, then the log copied into the file), once per block, and each start
// begins above the record. A power cut may take back the last messages stored and deleted,
// never the record (nor does a kill at any point of it), so no ID handed out before it is handed
// out again after it, without a sync per message; a start costs the rest of its last block. A record that does not
// reach the disk hands out nothing: nextRmqId answers none, saveRmqMessage fails with 1004
// and the reason, the failure is said once until a record succeeds (13020, error), and every
// later call tries again. A file an older version wrote continues above its IDs; one this
// version wrote holds the block's end as the last ID, so an older version starts above it.
// Acknowledgements write no record: the block's end is already above every ID handed out.
//
// Damaged rows: the store sets aside at open every upstream row whose ID cannot serve (not an
// integer in that range, or another row's). loadRmqId then gives each set-aside message that
// no kept row holds the next ID, writes it into the message and stores it again, so that it
// is sent once more and its acknowledgement deletes it; it logs their number and IDs (13017,
// warning). A row whose bytes are no data message or IQ stanza of its tag stays aside. When no
// ID is left they wait for a later start. Each row is looked at once per start, in key order,
// whatever the file does with the marks.
//
// Never one ID twice: only a damaged file takes a mark to the largest ID; no acknowledgement
// moves a mark, and no record moves the last-ID record down (the store keeps the larger). When
// the sequence is used up, nextRmqId starts a new one above every ID it knows to be handed out
// (the stored messages, the last ID recorded and the IDs acknowledged since the start, each
// unless it is the used-up mark), records its first block durably in the place of the used-up
// mark, the one record that goes down (so the next start continues it), and says that sends
// resume (13012, warning); while the stored messages or the record cannot be read it starts
// none, answering none as below (13024, error, said once). A
// last-ID record set to the largest ID by hand has lost the IDs below it that the service
// acknowledged before this start and names no more. While a stored message holds the largest ID itself no ID is
// left: it answers none, saying once why and when sends resume (13012, error), and
// saveRmqMessage fails with 1004 and that reason for a message without ID, which is not stored.
//
// Acknowledgements: an acknowledged ID is read once, as the store reads an ID (its leading
// number, 0 for none); the same integer both finds the message to report sent and deletes its
// row. A text that is not the ID as written ("%lld" of an ID in the range) is logged (13018,
// warning); one that names no ID in the range names no message.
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

// The IDs each durable record of the last ID hands out: one commit that waits for the disk per
// block, not per message.
inline constexpr int64_t kVEDMessagingRmqIdBlock = 1000;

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
    // under that ID's integer value with the message's frame tag. No ID to hand out (none left,
    // or its record did not reach the disk): false, with the error 1004 of "com.vazuru.raz" and
    // the reason (NSLocalizedFailureReasonErrorKey).
    [[nodiscard]] bool saveRmqMessage(google::protobuf::Message& message, foundation::Error* error);
    [[nodiscard]] bool saveMessage(const google::protobuf::Message& message, int64_t rmqId, int8_t tag,
                                   foundation::Error* error);
    // None when the store cannot read it (see IDs above).
    std::optional<int64_t> queryHighestRmqId() { return rmq2Store_->queryHighestRmqId(); }
    std::optional<int64_t> querylastRmqIdForTesting() { return rmq2Store_->queryLastRmqId(); }

    // The IDs that acknowledged texts name, each read once (see Acknowledgements above), in
    // their order; texts that name none are left out.
    static std::vector<int64_t> acknowledgedRmqIds(const std::vector<std::string>& rmqIds);
    // The service's acknowledgement of upstream messages: the IDs the texts name, read once,
    // find the stored data messages reported sent, which the handler (when given) gets in
    // ascending ID order once the store's reading has ended and before any row goes; then
    // their rows are deleted as removeRmqMessagesWithRmqIds does. Answers the rows deleted.
    // It costs what the texts name, not what is stored: nothing for an empty list.
    int acknowledgeRmqIds(const std::vector<std::string>& rmqIds, const VEDMessagingDataMessageHandler& sent);
    // Upstream IDs done with: deletes their rows; answers the rows deleted (0 and nothing written
    // for an empty list). acknowledgeRmqIds reads the service's texts into them.
    int removeRmqMessagesWithRmqIds(const std::vector<int64_t>& rmqIds);

    [[nodiscard]] bool saveS2dMessageWithRmqId(const std::string& rmqId) {
        return rmq2Store_->saveUnackedS2dMessageWithRmqId(rmqId);
    }
    std::vector<std::string> unackedS2dRmqIds() { return rmq2Store_->unackedS2dRmqIds(); }
    void removeS2dIds(const std::vector<std::string>& rmqIds) {
        rmq2Store_->deleteMessagesFromTable(kTableS2DRmqIds, rmqIds);
    }

    void scanWithRmqMessageHandler(const VEDMessagingRmqMessageHandler& messageHandler,
                                   const VEDMessagingDataMessageHandler& dataMessageHandler) override;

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
    // Stores each set-aside message that waits for an ID under a new one (see Damaged rows).
    void keepDamagedMessages();
    // The stored data messages (tag 8) of the IDs, in ascending ID order, as the scan hands
    // them to its data-message handler. Found through the store's index, so an
    // acknowledgement costs what it names.
    void scanDataMessagesWithRmqIds(const std::vector<int64_t>& rmqIds,
                                    const VEDMessagingDataMessageHandler& dataMessageHandler);

    // The larger of the highest stored message and the last-ID record; none when either cannot
    // be read.
    std::optional<int64_t> storedMarks();
    // Where IDs continue when loadRmqId could not read the marks: above them, read again, or
    // above the clock's floor (see IDs above), held once its first block is recorded; false,
    // nothing held, when the record failed.
    bool startAboveWhatTheStoreShows();
    // Records durably the end of the block of IDs from `first` (in the place of the used-up mark
    // when told so); false, said once until a record succeeds, when it could not be.
    bool reserveRmqIdsFrom(int64_t first, bool replacingUsedUpMark = false);

    std::unique_ptr<VEDMessagingRmq2PersistentStore> rmq2Store_;
    bool loaded_ = false;
    // -1 while where IDs continue is not known (before loadRmqId, or the marks unread).
    int64_t rmqId_ = -1;
    // loadRmqId could not read the marks: the reading that answers says where IDs continue.
    bool marksUnread_ = false;
    // The last ID this process recorded durably as handed out: IDs up to it need no record.
    int64_t reservedThrough_ = 0;
    // Why the last call answered no ID (said once until IDs are handed out again), empty when it answered one.
    std::string refusal_;
    // The largest ID below the largest one acknowledged in this process: a new sequence starts above it.
    int64_t acknowledgedFloor_ = 0;
};
