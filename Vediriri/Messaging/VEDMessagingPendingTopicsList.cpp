/*
 * Keeps topic changes in ordered batches and works through them one batch at a time by way of the
 * delegate. Adding a change or ending a request schedules a resume on a background queue; the
 * resume requests the current batch's topics, and each request that ends for good removes its
 * topic until the batch is empty and the next can start. currentBatch_ and topicsInFlight_ carry
 * this progress from one call to the next. Operations that call the delegate hold delegateMutex_
 * throughout but release mutex_ first, because the delegate may call back into the list.
 */
#include "Vediriri/Messaging/VEDMessagingPendingTopicsList.h"

#include "Vediriri/Messaging/VEDMessagingLogger.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/URLError.h"

namespace {

// These keys are part of the stored format: after a rename, lists archived under the old key would
// decode without that part.
constexpr const char kPendingTopicsTimestampEncodingKey[] = "ts";
constexpr const char kPendingTopicsBatchesEncodingKey[] = "batches";
constexpr const char kPendingBatchTopicsEncodingKey[] = "topics";
constexpr const char kPendingBatchActionEncodingKey[] = "action";

}  // namespace

// ---- Batches ----

void VEDMessagingTopicBatch::encodeWithCoder(foundation::KeyedArchiver& coder) const {
    // The enum's number itself is stored, so renumbering the actions would change the meaning of
    // existing archives.
    coder.encodeInt64(action_, kPendingBatchActionEncodingKey);
    foundation::Array topics(topics_.begin(), topics_.end());
    coder.encodeObject(foundation::Value(std::move(topics)), kPendingBatchTopicsEncodingKey);
}

std::shared_ptr<VEDMessagingTopicBatch> VEDMessagingTopicBatch::initWithCoder(
    const foundation::KeyedUnarchiver& coder) {
    // A stored 7, for example, becomes subscribe; a plain cast would put an unknown action into
    // the batch.
    const auto action = coder.decodeInt64ForKey(kPendingBatchActionEncodingKey) == VEDMessagingTopicActionUnsubscribe
                            ? VEDMessagingTopicActionUnsubscribe
                            : VEDMessagingTopicActionSubscribe;
    auto batch = std::make_shared<VEDMessagingTopicBatch>(action);
    if (auto topics = coder.decodeObjectForKey(kPendingBatchTopicsEncodingKey); topics && topics->isArray()) {
        for (const auto& topic : *topics->array()) {
            if (topic.isString()) batch->topics_.insert(*topic.string());
        }
    }
    return batch;
}

// ---- The list ----

void VEDMessagingPendingTopicsList::setDelegate(std::weak_ptr<VEDMessagingPendingTopicsListDelegate> delegate) {
    dispatch::MutexLock lock(mutex_);
    delegate_ = std::move(delegate);
}

size_t VEDMessagingPendingTopicsList::numberOfBatchesForTesting() const {
    dispatch::MutexLock lock(mutex_);
    return topicBatches_.size();
}

std::optional<foundation::Date> VEDMessagingPendingTopicsList::archiveDateForTesting() const {
    dispatch::MutexLock lock(mutex_);
    return archiveDate_;
}

std::vector<std::pair<VEDMessagingTopicAction, std::set<std::string>>> VEDMessagingPendingTopicsList::batches() const {
    dispatch::MutexLock lock(mutex_);
    std::vector<std::pair<VEDMessagingTopicAction, std::set<std::string>>> batches;
    // The topics are copied, so the caller can read the result after the lock is released.
    for (const auto& batch : topicBatches_) batches.emplace_back(batch->action(), batch->topics());
    return batches;
}

void VEDMessagingPendingTopicsList::addOperationForTopic(const std::string& topic, VEDMessagingTopicAction action,
                                                         VEDMessagingTopicOperationCompletion completion) {
    dispatch::MutexLock delegateLock(delegateMutex_);
    std::shared_ptr<VEDMessagingPendingTopicsListDelegate> delegate;
    bool added = false;
    bool resume = false;
    {
        dispatch::MutexLock lock(mutex_);
        // Only the last batch is considered, which keeps opposite changes in order: subscribe A,
        // subscribe B, unsubscribe A gives subscribe {A, B} then unsubscribe {A}, and another
        // subscribe A opens a third batch.
        if (topicBatches_.empty() || topicBatches_.back()->action() != action) {
            topicBatches_.push_back(std::make_shared<VEDMessagingTopicBatch>(action));
        }
        auto lastBatch = topicBatches_.back();
        added = lastBatch->topics().insert(topic).second;
        // The handler is kept even when the topic was already there, so it is answered by the same
        // request.
        if (completion) lastBatch->topicHandlers()[topic].push_back(std::move(completion));
        // The oldest batch goes first: a restored change must not run after, and undo, a newer one.
        const bool madeCurrent = !currentBatch_;
        if (madeCurrent) currentBatch_ = topicBatches_.front();
        // A topic that joins the current batch needs its own resume, since an earlier one may
        // already have started the others. A topic in a later batch waits until the batches before
        // it are done.
        resume = madeCurrent || (currentBatch_ == lastBatch && added);
        delegate = delegate_.lock();
    }
    if (added && delegate) delegate->pendingTopicsListDidUpdate(*this);
    if (resume) scheduleResume();
}

void VEDMessagingPendingTopicsList::scheduleResume() {
    std::weak_ptr<VEDMessagingPendingTopicsList> weakSelf = weak_from_this();
    // Must not be a direct call: the callers hold delegateMutex_, which resumeOperationsIfNeeded
    // takes itself.
    dispatch::globalQueue(dispatch::Priority::Background)->async([weakSelf] {
        if (auto self = weakSelf.lock()) self->resumeOperationsIfNeeded();
    });
}

void VEDMessagingPendingTopicsList::resumeOperationsIfNeeded() {
    dispatch::MutexLock delegateLock(delegateMutex_);
    std::shared_ptr<VEDMessagingPendingTopicsListDelegate> delegate;
    {
        dispatch::MutexLock lock(mutex_);
        // No batch is current after decoding or after the previous batch was finished, so the
        // oldest is chosen here.
        if (!currentBatch_ && !topicBatches_.empty()) currentBatch_ = topicBatches_.front();
        if (!currentBatch_ || currentBatch_->topics().empty()) return;
        delegate = delegate_.lock();
    }
    if (!delegate) {
        VEDMessagingSharedLogger()->logFuncError(__func__, kVEDMessagingMessageCodePendingTopicsList000,
                                                 "Attempted to update pending topics without a delegate");
        return;
    }
    if (!delegate->pendingTopicsListCanRequestTopicUpdates(*this)) return;
    // The names are copied so that the loop can call the delegate without mutex_. Holding
    // delegateMutex_ keeps the current batch from changing since the check above.
    std::set<std::string> topics;
    {
        dispatch::MutexLock lock(mutex_);
        if (currentBatch_) topics = currentBatch_->topics();
    }
    for (const auto& topic : topics) beginUpdateForCurrentBatchTopic(topic);
}

void VEDMessagingPendingTopicsList::beginUpdateForCurrentBatchTopic(const std::string& topic) {
    std::shared_ptr<VEDMessagingPendingTopicsListDelegate> delegate;
    VEDMessagingTopicAction action = VEDMessagingTopicActionSubscribe;
    {
        dispatch::MutexLock lock(mutex_);
        // The insert both tests and marks the topic: one whose request is still running returns
        // here, so repeated resumes do not request it twice.
        if (!currentBatch_ || !topicsInFlight_.insert(topic).second) return;
        action = currentBatch_->action();
        delegate = delegate_.lock();
    }
    if (!delegate) return;
    std::weak_ptr<VEDMessagingPendingTopicsList> weakSelf = weak_from_this();
    delegate->pendingTopicsListRequestedUpdateForTopic(
        *this, topic, action, [weakSelf, topic](foundation::ErrorPtr error) {
            // The end is handled on another queue because a delegate may complete at once, while
            // the resume that called it still holds delegateMutex_.
            dispatch::globalQueue(dispatch::Priority::Background)->async([weakSelf, topic, error] {
                if (auto self = weakSelf.lock()) self->finishUpdateForTopic(topic, error);
            });
        });
}

// Clears the in-flight mark so that a later resume requests the topic again. It takes only mutex_,
// since the delegate may call it while delegateMutex_ is held.
void VEDMessagingPendingTopicsList::deferUpdateForTopic(const std::string& topic) {
    dispatch::MutexLock lock(mutex_);
    topicsInFlight_.erase(topic);
}

void VEDMessagingPendingTopicsList::finishUpdateForTopic(const std::string& topic, foundation::ErrorPtr error) {
    dispatch::MutexLock delegateLock(delegateMutex_);
    std::shared_ptr<VEDMessagingPendingTopicsListDelegate> delegate;
    {
        dispatch::MutexLock lock(mutex_);
        // Cleared before the error is examined; otherwise a topic with a recoverable error would
        // be skipped by later resumes.
        topicsInFlight_.erase(topic);
        // Returns without scheduling a resume, so a network that stays down does not cause an
        // endless run of requests.
        if (error && subscriptionErrorIsRecoverable(*error)) return;
        if (!currentBatch_) return;
        auto& handlers = currentBatch_->topicHandlers();
        if (auto waiting = handlers.find(topic); waiting != handlers.end()) {
            for (auto& handler : waiting->second) {
                // Handlers are posted, not called, so they run outside both locks and may add
                // further topics themselves.
                dispatch::Queue::main()->async([handler = std::move(handler), error] { handler(error); });
            }
            handlers.erase(waiting);
        }
        currentBatch_->topics().erase(topic);
        if (currentBatch_->topics().empty()) {
            // Compares pointers, so just this batch goes. With subscribe {A} then unsubscribe {A},
            // the end of the first request empties the first batch, and the resume below makes the
            // second current.
            std::erase(topicBatches_, currentBatch_);
            currentBatch_.reset();
        }
        delegate = delegate_.lock();
    }
    if (delegate) delegate->pendingTopicsListDidUpdate(*this);
    scheduleResume();
}

bool VEDMessagingPendingTopicsList::subscriptionErrorIsRecoverable(const foundation::Error& error) {
    // Only the domain counts, not the code: a timeout and a lost connection are treated alike.
    return error.domain == foundation::NSURLErrorDomain;
}

void VEDMessagingPendingTopicsList::pruneTopicBatches(std::vector<std::shared_ptr<VEDMessagingTopicBatch>>& batches) {
    // An empty batch would block the list: a resume would make it current, find no topics and
    // return, and no request would ever end to remove it.
    std::erase_if(batches, [](const auto& batch) { return !batch || batch->topics().empty(); });
}

void VEDMessagingPendingTopicsList::encodeWithCoder(foundation::KeyedArchiver& coder) const {
    dispatch::MutexLock lock(mutex_);
    coder.encodeObject(foundation::Value(foundation::Date::now()), kPendingTopicsTimestampEncodingKey);
    std::vector<const foundation::Coding*> batches;
    // The raw pointers stay valid while encoding because topicBatches_ owns the batches and the
    // lock is held to the end.
    for (const auto& batch : topicBatches_) batches.push_back(batch.get());
    coder.encodeObjects(batches, kPendingTopicsBatchesEncodingKey);
}

std::shared_ptr<VEDMessagingPendingTopicsList> VEDMessagingPendingTopicsList::initWithCoder(
    const foundation::KeyedUnarchiver& coder) {
    auto list = std::make_shared<VEDMessagingPendingTopicsList>();
    dispatch::MutexLock lock(list->mutex_);
    if (auto date = coder.decodeObjectForKey(kPendingTopicsTimestampEncodingKey); date && date->isDate()) {
        list->archiveDate_ = *date->date();
    }
    if (coder.containsValueForKey(kPendingTopicsBatchesEncodingKey)) {
        list->topicBatches_ = coder.decodeObjectsOfClass<VEDMessagingTopicBatch>(kPendingTopicsBatchesEncodingKey);
        pruneTopicBatches(list->topicBatches_);
    }
    return list;
}
