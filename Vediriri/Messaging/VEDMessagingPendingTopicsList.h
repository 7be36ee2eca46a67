#pragma once
// VEDMessagingPendingTopicsList: the queue of topic changes not yet done, kept in batches
// of consecutive changes of one action and worked one batch at a time.
//
// - addOperationForTopic puts the change in the last batch (a new one when the action
//   differs), with its handler; a topic already in that batch is not added again (its
//   handler joins the others). A newly added topic is reported at once
//   (pendingTopicsListDidUpdate, which archives the list). When no batch was current, the
//   oldest becomes current; a resume is scheduled when the topic joined the current batch
//   or this made a batch current.
// - resumeOperationsIfNeeded, when the delegate says requests may be made, starts every
//   topic of the current batch (the oldest when none is) that is not in flight; without a
//   delegate it logs 8000 and starts nothing.
// - A request's end (on any thread) is taken on the background-priority global queue: a
//   URL-loading error keeps the topic and its handlers for the next resume; anything else
//   (success included) calls the topic's handlers in order on the main queue with it,
//   removes the topic (and the batch once empty), reports the change and resumes. A
//   delegate that cannot request after all defers the topic (deferUpdateForTopic): it
//   stays queued with its handlers.
//
// Archived (foundation::KeyedArchiver) as {"ts": the archiving date, "batches": the
// batches, oldest first}, a batch as {"action", "topics": the sorted names}. Decoding drops
// empty batches, reads any action but 1 as subscribe and any topic that is not a string as
// absent; handlers, the current batch and what is in flight are never stored.
//
// Handlers (VEDMessagingTopicOperationCompletion) are called at most once, on the main queue.
// Threads: every operation may be called from any thread. The list's state is under one lock,
// never held while the delegate is called. A second lock, taken before it, holds each
// operation that calls the delegate (adding, resuming, a request's end) from start to end, so
// the delegate hears of the changes one at a time and in order (an archive never overtakes a
// newer one). The delegate may call deferUpdateForTopic, the getters and encodeWithCoder from
// its callbacks, but not addOperationForTopic or resumeOperationsIfNeeded. Scheduled resumes
// and request ends hold the list weakly. Make lists with std::make_shared.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Vediriri/Messaging/VEDMessagingTopicOperation.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/KeyedArchiver.h"
#include "platform/time/Date.h"

class VEDMessagingTopicBatch : public foundation::Coding {
public:
    static constexpr const char kArchiveClassName[] = "VEDMessagingTopicBatch";

    explicit VEDMessagingTopicBatch(VEDMessagingTopicAction action) : action_(action) {}

    VEDMessagingTopicAction action() const { return action_; }
    std::set<std::string>& topics() { return topics_; }
    std::map<std::string, std::vector<VEDMessagingTopicOperationCompletion>>& topicHandlers() { return topicHandlers_; }

    std::string_view archiveClassName() const override { return kArchiveClassName; }
    void encodeWithCoder(foundation::KeyedArchiver& coder) const override;
    static std::shared_ptr<VEDMessagingTopicBatch> initWithCoder(const foundation::KeyedUnarchiver& coder);

private:
    const VEDMessagingTopicAction action_;
    std::set<std::string> topics_;
    std::map<std::string, std::vector<VEDMessagingTopicOperationCompletion>> topicHandlers_;
};

class VEDMessagingPendingTopicsList;

class VEDMessagingPendingTopicsListDelegate {
public:
    virtual ~VEDMessagingPendingTopicsListDelegate() = default;
    // pendingTopicsList:requestedUpdateForTopic:action:completion: starts the request and
    // calls `completion` exactly once with its error or none, or defers the topic.
    virtual void pendingTopicsListRequestedUpdateForTopic(VEDMessagingPendingTopicsList& list, const std::string& topic,
                                                          VEDMessagingTopicAction action,
                                                          VEDMessagingTopicOperationCompletion completion) = 0;
    virtual void pendingTopicsListDidUpdate(VEDMessagingPendingTopicsList& list) = 0;
    virtual bool pendingTopicsListCanRequestTopicUpdates(VEDMessagingPendingTopicsList& list) = 0;
};

class VEDMessagingPendingTopicsList : public foundation::Coding,
                                      public std::enable_shared_from_this<VEDMessagingPendingTopicsList> {
public:
    static constexpr const char kArchiveClassName[] = "VEDMessagingPendingTopicsList";

    void setDelegate(std::weak_ptr<VEDMessagingPendingTopicsListDelegate> delegate);
    size_t numberOfBatchesForTesting() const;
    std::optional<foundation::Date> archiveDateForTesting() const;
    // The batches' actions and topics, oldest first (for looking at the list).
    std::vector<std::pair<VEDMessagingTopicAction, std::set<std::string>>> batches() const;

    void addOperationForTopic(const std::string& topic, VEDMessagingTopicAction action,
                              VEDMessagingTopicOperationCompletion completion) EXCLUDES(delegateMutex_, mutex_);
    void resumeOperationsIfNeeded() EXCLUDES(delegateMutex_, mutex_);
    void deferUpdateForTopic(const std::string& topic);
    static bool subscriptionErrorIsRecoverable(const foundation::Error& error);
    static void pruneTopicBatches(std::vector<std::shared_ptr<VEDMessagingTopicBatch>>& batches);

    std::string_view archiveClassName() const override { return kArchiveClassName; }
    void encodeWithCoder(foundation::KeyedArchiver& coder) const override;
    static std::shared_ptr<VEDMessagingPendingTopicsList> initWithCoder(const foundation::KeyedUnarchiver& coder);

private:
    void beginUpdateForCurrentBatchTopic(const std::string& topic) REQUIRES(delegateMutex_) EXCLUDES(mutex_);
    void finishUpdateForTopic(const std::string& topic, foundation::ErrorPtr error) EXCLUDES(delegateMutex_, mutex_);
    void scheduleResume();

    dispatch::Mutex delegateMutex_;  // taken before mutex_
    mutable dispatch::Mutex mutex_;
    std::weak_ptr<VEDMessagingPendingTopicsListDelegate> delegate_ GUARDED_BY(mutex_);
    std::optional<foundation::Date> archiveDate_ GUARDED_BY(mutex_);
    std::vector<std::shared_ptr<VEDMessagingTopicBatch>> topicBatches_ GUARDED_BY(mutex_);
    std::shared_ptr<VEDMessagingTopicBatch> currentBatch_ GUARDED_BY(mutex_);
    std::set<std::string> topicsInFlight_ GUARDED_BY(mutex_);
};
