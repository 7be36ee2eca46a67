#pragma once
// VEDMessagingDelayedMessageQueue: holds upstream messages that may wait (their maxDelay,
// 1 to 3,600 seconds) until the earliest of their delays runs out, or until the data
// message manager sends something else, then hands all of them over at once.
//
// Messages without a time to live wait in memory, at most 10; while 10 wait, every
// message (with a time to live too) is refused. Messages with a time to live are in the
// reliable store already: the queue only counts them and reads them back at hand-over.
//
// Timer: one delayed perform on the main run loop keyed by the queue ("sendMessages"),
// armed for the earliest due moment (now in whole seconds, as milliseconds, plus the
// delay); a later due moment leaves it; it hands everything over to the handler.
//
// Hand-over (removeDelayedMessages): cancels the timer; answers the in-memory messages in
// arrival order, then, only when stored messages were queued since the last hand-over, the
// stored data messages that have a maxDelay and whose `sent` second is at or after the
// previous read (the first read takes earlier runs' too), in store order. A stored
// message is handed over once per process: one already handed over is skipped by later
// reads even when its `sent` second equals the previous read's.
//
// Threads: main thread only; no lock. The scanner is held weakly.

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Vediriri/Messaging/Protos/Dorev.h"

class VEDMessagingRmqScanner;

using VEDMessagingSendDelayedMessagesHandler = std::function<void(const std::vector<DorevDataMessageStanza>& messages)>;

class VEDMessagingDelayedMessageQueue {
public:
    static constexpr size_t kMaxQueuedMessageCount = 10;

    // The handler must not be empty.
    VEDMessagingDelayedMessageQueue(std::weak_ptr<VEDMessagingRmqScanner> rmqScanner,
                                    VEDMessagingSendDelayedMessagesHandler sendDelayedMessagesHandler);
    ~VEDMessagingDelayedMessageQueue();
    VEDMessagingDelayedMessageQueue(const VEDMessagingDelayedMessageQueue&) = delete;
    VEDMessagingDelayedMessageQueue& operator=(const VEDMessagingDelayedMessageQueue&) = delete;

    // Whether the queue took the message.
    [[nodiscard]] bool queueMessage(const DorevDataMessageStanza& message);
    std::vector<DorevDataMessageStanza> removeDelayedMessages();
    void sendMessages();

    int64_t messageCount() const { return int64_t(messages_.size()) + persistedMessageCount_; }
    bool isTimeoutScheduled() const { return scheduledTimeoutMilliseconds_ > 0; }
    int64_t scheduledTimeoutMillisecondsForTesting() const { return scheduledTimeoutMilliseconds_; }
    int64_t lastDBScanTimestampSecondsForTesting() const { return lastDBScanTimestampSeconds_; }

    static int64_t calculateTimeoutInMillisWithDelayInSeconds(int32_t delay);

private:
    void scheduleTimeoutInMillis(int64_t milliseconds);
    void cancelTimeout();

    int32_t persistedMessageCount_ = 0;
    std::weak_ptr<VEDMessagingRmqScanner> rmqScanner_;
    VEDMessagingSendDelayedMessagesHandler sendDelayedMessagesHandler_;
    int64_t scheduledTimeoutMilliseconds_ = -1;
    int64_t lastDBScanTimestampSeconds_ = 0;
    std::vector<DorevDataMessageStanza> messages_;
    std::set<std::string> handedOverPersistentIds_;
};
