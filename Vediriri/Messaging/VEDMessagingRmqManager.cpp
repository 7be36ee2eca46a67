#include "Vediriri/Messaging/VEDMessagingRmqManager.h"

#include <algorithm>
#include <limits>

#include "Vediriri/Messaging/Protos/DorevCoding.h"
#include "Vediriri/Messaging/VEDMessagingErrors.h"
#include "Vediriri/Messaging/VEDMessagingLogger.h"
#include "Vediriri/Messaging/VEDMessagingProtoTags.h"
#include "Vediriri/Messaging/VEDMessagingRmqIdFloor.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Text.h"

VEDMessagingRmqManager::VEDMessagingRmqManager(const std::string& databaseName)
    : rmq2Store_(std::make_unique<VEDMessagingRmq2PersistentStore>(databaseName)) {}

void VEDMessagingRmqManager::loadRmqId() {
    dispatch::Queue::main()->assertCurrent();
    if (loaded_) return;
    loaded_ = true;
    if (rmqId_ < 0) loadInitialOutgoingPersistentId();
    keepDamagedMessages();
}

namespace {

// Saturating: the marks are read back from a file on the device.
int64_t above(int64_t id) { return id == std::numeric_limits<int64_t>::max() ? id : id + 1; }

// The ID's text in the message, as it travels.
std::string rmqIdText(int64_t rmqId) { return foundation::format("%lld", rmqId); }

}  // namespace

std::optional<int64_t> VEDMessagingRmqManager::storedMarks() {
    // The larger of the two marks: acknowledged IDs above the highest stored message must
    // never be handed out again.
    const auto highest = rmq2Store_->queryHighestRmqId();
    const auto last = rmq2Store_->queryLastRmqId();
    if (!highest || !last) return std::nullopt;
    return std::max(*highest, *last);
}

void VEDMessagingRmqManager::loadInitialOutgoingPersistentId() {
    if (const auto marks = storedMarks()) {
        rmqId_ = above(*marks);
        return;
    }
    // Unknown, not 0: the first ID waits for a reading that answers (nextRmqId).
    marksUnread_ = true;
    VEDMessagingSharedLogger()->logFuncWarning(
        __func__, kVEDMessagingMessageCodeRmq2PersistentStore024,
        "How far upstream message IDs were handed out could not be read from the store; it is read again before "
        "the first ID is handed out");
}

bool VEDMessagingRmqManager::startAboveWhatTheStoreShows() {
    // The open's checks, which could not read the marks either, first: a record missing now is
    // replaced by the clock's floor there, as the open would have replaced it.
    rmq2Store_->finishOpeningChecks();
    const auto marks = storedMarks();
    // Above every sequence the device can have handed out (VEDMessagingRmqIdFloor.h).
    const int64_t start = above(marks ? *marks : VEDMessagingRmqIdClockFloor());
    // Held once its first block is recorded: until then each call reads again (room may be back).
    if (start < kVEDMessagingLargestRmqId && !reserveRmqIdsFrom(start + 1)) return false;
    rmqId_ = start;
    if (!marks) {
        VEDMessagingSharedLogger()->logFuncError(
            __func__, kVEDMessagingMessageCodeRmq2PersistentStore024,
            "How far upstream message IDs were handed out still cannot be read from the store: new IDs start above "
            "%lld, a floor from the clock that no earlier ID of this device can have reached",
            rmqId_);
    } else if (marksUnread_) {
        VEDMessagingSharedLogger()->logFuncWarning(
            __func__, kVEDMessagingMessageCodeRmq2PersistentStore024,
            "How far upstream message IDs were handed out was read again: new IDs continue above %lld", rmqId_);
    }
    marksUnread_ = false;
    return true;
}

void VEDMessagingRmqManager::keepDamagedMessages() {
    int kept = 0, asideOnly = 0;
    int64_t first = 0, last = 0;
    std::optional<int64_t> after;
    while (auto row = rmq2Store_->damagedRowAwaitingId(after)) {
        after = row->row;
        // Only the two kinds that carry the ID they are acknowledged by can be sent again.
        const google::protobuf::Message* prototype = VEDMessagingGetClassForTag(uint8_t(row->tag));
        std::unique_ptr<google::protobuf::Message> message(prototype ? prototype->New() : nullptr);
        const bool sendable =
            (row->tag == kVEDMessagingProtoTagDataMessageStanza || row->tag == kVEDMessagingProtoTagIqStanza) &&
            message && !row->data.empty() && DorevParse(*message, row->data);
        if (!sendable) {
            if (!rmq2Store_->keepDamagedRowAsideOnly(row->row)) break;
            ++asideOnly;
            continue;
        }
        const auto next = nextRmqId();
        if (!next) break;  // none left: it waits for a later start
        VEDMessagingSetRmq2Id(*message, rmqIdText(*next));
        if (!rmq2Store_->keepDamagedRow(row->row, *next, row->tag, DorevSerialize(*message))) break;
        if (kept++ == 0) first = *next;
        last = *next;
    }
    if (kept == 0 && asideOnly == 0) return;
    VEDMessagingSharedLogger()->logFuncWarning(
        __func__, kVEDMessagingMessageCodeRmq2PersistentStore017,
        "%d upstream messages set aside for their IDs are stored again under the IDs %lld to %lld and sent once "
        "more; %d set-aside rows hold no message that can be sent and stay aside",
        kept, first, last, asideOnly);
}

std::optional<int64_t> VEDMessagingRmqManager::nextRmqId() {
    dispatch::Queue::main()->assertCurrent();
    if (rmqId_ < 0 && !startAboveWhatTheStoreShows()) return std::nullopt;
    if (rmqId_ < kVEDMessagingLargestRmqId) {
        if (rmqId_ + 1 > reservedThrough_ && !reserveRmqIdsFrom(rmqId_ + 1)) return std::nullopt;
        refusal_.clear();
        return ++rmqId_;
    }
    // Answering the largest value again would file every later message under one ID, and the
    // acknowledgement of the first would delete them all, unsent ones too.
    const auto highestStored = rmq2Store_->queryHighestRmqId();
    const auto lastRecorded = rmq2Store_->queryLastRmqId();
    if (!highestStored || !lastRecorded) {
        // A new sequence starts above what these show: none is started while either is unknown.
        const std::string reason =
            "Upstream message IDs reached the largest value and how far they were handed out cannot be read from "
            "the store; no message is stored until it can be";
        if (refusal_ != reason) {
            VEDMessagingSharedLogger()->logFuncError(__func__, kVEDMessagingMessageCodeRmq2PersistentStore024, "%@",
                                                     reason);
        }
        refusal_ = reason;
        return std::nullopt;
    }
    const int64_t highest = *highestStored;
    if (highest >= kVEDMessagingLargestRmqId) {
        const std::string reason =
            "No upstream message ID is left while a stored message holds the largest one; sends resume once the "
            "service acknowledges it";
        if (refusal_ != reason) {
            VEDMessagingSharedLogger()->logFuncError(
                __func__, kVEDMessagingMessageCodeRmq2PersistentStore012,
                "No upstream message ID is left: the stored message %lld holds the largest one; no message is "
                "stored until the service acknowledges it, and sends resume then",
                highest);
        }
        refusal_ = reason;
        return std::nullopt;
    }
    // Above every ID known to be handed out: the stored messages, the last ID recorded and
    // the IDs acknowledged, each unless it is itself the used-up mark.
    int64_t floor = std::max<int64_t>(highest, 1);
    if (*lastRecorded < kVEDMessagingLargestRmqId) floor = std::max(floor, *lastRecorded);
    const int64_t first = std::max(floor, acknowledgedFloor_) + 1;
    // The one record that goes down: the used-up mark, replaced by the new sequence's block.
    if (!reserveRmqIdsFrom(first, true)) return std::nullopt;
    refusal_.clear();
    rmqId_ = first;
    VEDMessagingSharedLogger()->logFuncWarning(
        __func__, kVEDMessagingMessageCodeRmq2PersistentStore012,
        "Upstream message IDs reached the largest value; sends resume with a new sequence above every ID known to be "
        "handed out, at %lld",
        rmqId_);
    return rmqId_;
}

bool VEDMessagingRmqManager::reserveRmqIdsFrom(int64_t first, bool replacingUsedUpMark) {
    const int64_t through = first + std::min(kVEDMessagingRmqIdBlock - 1, kVEDMessagingLargestRmqId - first);
    if (rmq2Store_->recordLastRmqIdDurably(through, replacingUsedUpMark)) {
        reservedThrough_ = through;
        return true;
    }
    // Handed out unrecorded, the ID could go out again after a power cut, under another message.
    const std::string reason =
        "Upstream message IDs could not be recorded on the disk; no message is stored until a record succeeds";
    if (refusal_ != reason) {
        VEDMessagingSharedLogger()->logFuncError(
            __func__, kVEDMessagingMessageCodeRmq2PersistentStore020,
            "Upstream message IDs from %lld could not be recorded on the disk as handed out; no message is stored "
            "until a record succeeds, which every send tries again",
            first);
    }
    refusal_ = reason;
    return false;
}

bool VEDMessagingRmqManager::saveRmqMessage(google::protobuf::Message& message, foundation::Error* error) {
    std::string rmqId = VEDMessagingGetRmq2Id(message).value_or("");
    if (rmqId.empty()) {
        const auto next = nextRmqId();
        if (!next) {
            if (error) {
                *error = raz_errorWithCode(kVEDMessagingErrorCodeSave,
                                           {{foundation::NSLocalizedFailureReasonErrorKey, refusal_}});
            }
            return false;
        }
        rmqId = rmqIdText(*next);
        VEDMessagingSetRmq2Id(message, rmqId);
    }
    const int8_t tag = int8_t(VEDMessagingGetTagForProto(message));
    return saveMessage(message, foundation::integerValue(rmqId), tag, error);
}

bool VEDMessagingRmqManager::saveMessage(const google::protobuf::Message& message, int64_t rmqId, int8_t tag,
                                         foundation::Error* error) {
    return rmq2Store_->saveMessageWithRmqId(rmqId, tag, DorevSerialize(message), error);
}

std::vector<int64_t> VEDMessagingRmqManager::acknowledgedRmqIds(const std::vector<std::string>& rmqIds) {
    std::vector<int64_t> ids;
    ids.reserve(rmqIds.size());
    for (const auto& text : rmqIds) {
        const int64_t id = foundation::longLongValue(text);
        const bool named = id >= 1 && id <= kVEDMessagingLargestRmqId;
        if (!named || rmqIdText(id) != text) {
            VEDMessagingSharedLogger()->logFuncWarning(
                __func__, kVEDMessagingMessageCodeRmq2PersistentStore018,
                "Acknowledged upstream ID \"%@\" is not written as an ID is; %@", text,
                named ? foundation::format("taken as %lld", id) : std::string("it names no message"));
        }
        if (named) ids.push_back(id);
    }
    return ids;
}

int VEDMessagingRmqManager::removeRmqMessagesWithRmqIds(const std::vector<int64_t>& rmqIds) {
    if (rmqIds.empty()) return 0;
    // No record: the last ID recorded is already above every ID handed out, and a lower one
    // written here would take it back. The largest ID is no floor: a new sequence above it
    // could not begin.
    for (int64_t rmqId : rmqIds) {
        if (rmqId < kVEDMessagingLargestRmqId) acknowledgedFloor_ = std::max(acknowledgedFloor_, rmqId);
    }
    return rmq2Store_->deleteOutgoingRmqMessagesWithIds(rmqIds);
}

int VEDMessagingRmqManager::acknowledgeRmqIds(const std::vector<std::string>& rmqIds,
                                              const VEDMessagingDataMessageHandler& sent) {
    if (rmqIds.empty()) return 0;  // most frames confirm nothing
    // Read once: the same IDs name the messages reported sent and the rows deleted.
    const std::vector<int64_t> ids = acknowledgedRmqIds(rmqIds);
    if (sent) {
        std::vector<std::pair<int64_t, std::optional<DorevDataMessageStanza>>> found;
        scanDataMessagesWithRmqIds(ids, [&](int64_t rmqId, const DorevDataMessageStanza* stanza) {
            found.emplace_back(rmqId, stanza ? std::optional(*stanza) : std::nullopt);
        });
        for (const auto& [rmqId, stanza] : found) sent(rmqId, stanza ? &*stanza : nullptr);
    }
    return removeRmqMessagesWithRmqIds(ids);
}

void VEDMessagingRmqManager::scanWithRmqMessageHandler(const VEDMessagingRmqMessageHandler& messageHandler,
                                                       const VEDMessagingDataMessageHandler& dataMessageHandler) {
    if (!messageHandler && !dataMessageHandler) return;
    rmq2Store_->scanOutgoingRmqMessagesWithHandler([&](int64_t rmqId, int8_t tag, const foundation::Data& data) {
        if (messageHandler) messageHandler(rmqId, tag, data);
        if (dataMessageHandler && tag == kVEDMessagingProtoTagDataMessageStanza) {
            DorevDataMessageStanza stanza;
            dataMessageHandler(rmqId, DorevParse(stanza, data) ? &stanza : nullptr);
        }
    });
}

void VEDMessagingRmqManager::scanDataMessagesWithRmqIds(const std::vector<int64_t>& rmqIds,
                                                        const VEDMessagingDataMessageHandler& dataMessageHandler) {
    if (rmqIds.empty() || !dataMessageHandler) return;
    rmq2Store_->scanOutgoingRmqMessagesWithIds(rmqIds, [&](int64_t rmqId, int8_t tag, const foundation::Data& data) {
        if (tag != kVEDMessagingProtoTagDataMessageStanza) return;
        DorevDataMessageStanza stanza;
        dataMessageHandler(rmqId, DorevParse(stanza, data) ? &stanza : nullptr);
    });
}
