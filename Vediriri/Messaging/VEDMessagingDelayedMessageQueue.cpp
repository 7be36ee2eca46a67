/*
 * Keeps one deadline for all waiting messages. queueMessage stores or counts a message and arms
 * the timer when its due moment is the earliest; the timer runs sendMessages, which passes the
 * result of removeDelayedMessages to the handler. The owner may also take the batch itself through
 * removeDelayedMessages, which disarms the timer first. The list, the count of stored messages and
 * the deadline must change together, so all of it stays on the main thread.
 */
#include "Vediriri/Messaging/VEDMessagingDelayedMessageQueue.h"

#include "Vediriri/Messaging/VEDMessagingRmqManager.h"
#include "Vediriri/Messaging/VEDMessagingUtilities.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/RunLoop.h"

namespace {

constexpr char kSendMessagesSelector[] = "sendMessages";

}  // namespace

VEDMessagingDelayedMessageQueue::VEDMessagingDelayedMessageQueue(
    std::weak_ptr<VEDMessagingRmqScanner> rmqScanner, VEDMessagingSendDelayedMessagesHandler sendDelayedMessagesHandler)
    : rmqScanner_(std::move(rmqScanner)), sendDelayedMessagesHandler_(std::move(sendDelayedMessagesHandler)) {
    if (!sendDelayedMessagesHandler_) {
        throw foundation::Exception(foundation::NSInvalidArgumentException,
                                    "Invalid nil callback for delayed messages");
    }
    messages_.reserve(kMaxQueuedMessageCount);
}

VEDMessagingDelayedMessageQueue::~VEDMessagingDelayedMessageQueue() {
    foundation::RunLoop::main().cancelPreviousPerformRequestsWithTarget(this);
}

bool VEDMessagingDelayedMessageQueue::queueMessage(const DorevDataMessageStanza& message) {
    dispatch::Queue::main()->assertCurrent();
    if (messages_.size() >= kMaxQueuedMessageCount) return false;
    // Such a message is only counted, so it must be in the store before it comes here, or the scan
    // at hand-over cannot find it.
    if (message.ttl() > 0) {
        ++persistedMessageCount_;
    } else {
        messages_.push_back(message);
    }
    const int64_t due = calculateTimeoutInMillisWithDelayInSeconds(message.max_delay());
    // With the timer at 105,000, a message queued at second 100 with a delay of 3 is due at
    // 103,000 and moves the timer forward; one with a delay of 10 (110,000) leaves it and goes out
    // early with the rest.
    if (!isTimeoutScheduled() || due < scheduledTimeoutMilliseconds_) scheduleTimeoutInMillis(due);
    return true;
}

std::vector<DorevDataMessageStanza> VEDMessagingDelayedMessageQueue::removeDelayedMessages() {
    dispatch::Queue::main()->assertCurrent();
    cancelTimeout();
    if (messageCount() == 0) return {};
    std::vector<DorevDataMessageStanza> due = std::move(messages_);
    // The move took the buffer along, so the list is emptied explicitly and its capacity reserved
    // again.
    messages_.clear();
    messages_.reserve(kMaxQueuedMessageCount);
    if (persistedMessageCount_ > 0) {
        if (auto scanner = rmqScanner_.lock()) {
            scanner->scanWithRmqMessageHandler(nullptr, [&](int64_t, const DorevDataMessageStanza* stanza) {
                // The previous scan's own second passes, because a message stored later in that
                // second would otherwise be missed; the ID set below drops the repeats this lets
                // in.
                if (!stanza || !stanza->has_max_delay() || stanza->sent() < lastDBScanTimestampSeconds_) return;
                if (!handedOverPersistentIds_.insert(stanza->persistent_id()).second) return;
                due.push_back(*stanza);
            });
        }
        lastDBScanTimestampSeconds_ = VEDMessagingCurrentTimestampInSeconds();
        persistedMessageCount_ = 0;
    }
    return due;
}

void VEDMessagingDelayedMessageQueue::sendMessages() {
    // An empty batch reaches the handler too.
    if (sendDelayedMessagesHandler_) sendDelayedMessagesHandler_(removeDelayedMessages());
}

int64_t VEDMessagingDelayedMessageQueue::calculateTimeoutInMillisWithDelayInSeconds(int32_t delay) {
    return VEDMessagingCurrentTimestampInMilliseconds() + int64_t(delay) * 1000;
}

void VEDMessagingDelayedMessageQueue::scheduleTimeoutInMillis(int64_t milliseconds) {
    cancelTimeout();
    scheduledTimeoutMilliseconds_ = milliseconds;
    const double delay = double(milliseconds - VEDMessagingCurrentTimestampInMilliseconds()) / 1000.0;
    // The queue's owner destroys it on the main thread, which cancels this perform first.
    foundation::RunLoop::main().performSelector(this, kSendMessagesSelector, delay, [this] { sendMessages(); });
}

void VEDMessagingDelayedMessageQueue::cancelTimeout() {
    if (!isTimeoutScheduled()) return;
    foundation::RunLoop::main().cancelPreviousPerformRequestsWithTarget(this, kSendMessagesSelector);
    // Needed even when the timer has just fired: with the old deadline left in place, queueMessage
    // would take it for a live timer and arm no new one.
    scheduledTimeoutMilliseconds_ = -1;
}
