#include "Vediriri/Messaging/VEDMessagingRmqManager.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "Vediriri/Messaging/Protos/DorevCoding.h"
#include "Vediriri/Messaging/VEDMessagingErrors.h"
#include "Vediriri/Messaging/VEDMessagingLogger.h"
#include "Vediriri/Messaging/VEDMessagingProtoTags.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/Text.h"

VEDMessagingRmqManager::VEDMessagingRmqManager(const std::string& databaseName)
    : rmq2Store_(std::make_unique<VEDMessagingRmq2PersistentStore>(databaseName)) {}

void VEDMessagingRmqManager::loadRmqId() {
    dispatch::Queue::main()->assertCurrent();
    if (rmqId_ >= 0) return;
    loadInitialOutgoingPersistentId();
}

namespace {

constexpr int64_t kLargestId = std::numeric_limits<int64_t>::max();

// Saturating: the marks are read back from a file on the device, and a service may
// acknowledge an ID as high as it likes (nextRmqId leaves a used-up sequence).
int64_t above(int64_t id) { return id == kLargestId ? id : id + 1; }

}  // namespace

void VEDMessagingRmqManager::loadInitialOutgoingPersistentId() {
    // The larger of the two marks: acknowledged IDs above the highest stored message must
    // never be handed out again.
    rmqId_ = above(std::max(rmq2Store_->queryHighestRmqId(), rmq2Store_->queryLastRmqId()));
}

std::optional<int64_t> VEDMessagingRmqManager::nextRmqId() {
    dispatch::Queue::main()->assertCurrent();
    if (rmqId_ < kLargestId) return ++rmqId_;
    // Answering the largest value again would file every later message under one ID, and the
    // acknowledgement of the first would delete them all, unsent ones too.
    const int64_t highest = rmq2Store_->queryHighestRmqId();
    if (highest == kLargestId) {
        VEDMessagingSharedLogger()->logFuncError(
            __func__, kVEDMessagingMessageCodeRmq2PersistentStore012,
            "No upstream message ID is left: a stored message holds the largest one; the message is not stored");
        return std::nullopt;
    }
    rmqId_ = std::max<int64_t>(highest, 1) + 1;
    VEDMessagingSharedLogger()->logFuncWarning(
        __func__, kVEDMessagingMessageCodeRmq2PersistentStore012,
        "Upstream message IDs reached the largest value; a new sequence starts above the stored messages at %lld",
        rmqId_);
    saveLastOutgoingRmqId(rmqId_);
    return rmqId_;
}

bool VEDMessagingRmqManager::saveRmqMessage(google::protobuf::Message& message, foundation::Error* error) {
    std::string rmqId = VEDMessagingGetRmq2Id(message).value_or("");
    if (rmqId.empty()) {
        const auto next = nextRmqId();
        if (!next) {
            if (error) *error = errorWithRAZErrorCode(kVEDMessagingErrorCodeSave);
            return false;
        }
        rmqId = foundation::format("%lld", *next);
        VEDMessagingSetRmq2Id(message, rmqId);
    }
    const int8_t tag = int8_t(VEDMessagingGetTagForProto(message));
    return saveMessage(message, foundation::integerValue(rmqId), tag, error);
}

bool VEDMessagingRmqManager::saveMessage(const google::protobuf::Message& message, int64_t rmqId, int8_t tag,
                                         foundation::Error* error) {
    return rmq2Store_->saveMessageWithRmqId(rmqId, tag, DorevSerialize(message), error);
}

void VEDMessagingRmqManager::saveLastOutgoingRmqId(int64_t rmqId) {
    (void)rmq2Store_->updateLastOutgoingRmqId(rmqId);  // a failure is recorded again by the next removal
}

int VEDMessagingRmqManager::removeRmqMessagesWithRmqIds(const std::vector<std::string>& rmqIds) {
    if (rmqIds.empty()) return 0;
    int64_t largest = -1;
    for (const auto& rmqId : rmqIds) {
        ackReceivedForRmqId(rmqId);
        largest = std::max(largest, foundation::longLongValue(rmqId));
    }
    if (largest < kLargestId && largest + 1 >= rmqId_) saveLastOutgoingRmqId(largest + 1);
    return rmq2Store_->deleteMessagesFromTable(kTableOutgoingRmqMessages, rmqIds);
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

void VEDMessagingRmqManager::scanDataMessagesWithRmqIds(const std::vector<std::string>& rmqIds,
                                                        const VEDMessagingDataMessageHandler& dataMessageHandler) {
    if (rmqIds.empty() || !dataMessageHandler) return;
    const std::unordered_set<std::string> named(rmqIds.begin(), rmqIds.end());
    std::vector<int64_t> ids;
    ids.reserve(rmqIds.size());
    for (const auto& rmqId : rmqIds) ids.push_back(foundation::longLongValue(rmqId));
    rmq2Store_->scanOutgoingRmqMessagesWithIds(ids, [&](int64_t rmqId, int8_t tag, const foundation::Data& data) {
        if (tag != kVEDMessagingProtoTagDataMessageStanza || !named.contains(foundation::format("%lld", rmqId))) return;
        DorevDataMessageStanza stanza;
        dataMessageHandler(rmqId, DorevParse(stanza, data) ? &stanza : nullptr);
    });
}
