// VEDMessagingPubSub's instances: the pending changes, their archive and one change's checks.

#include "Vediriri/Messaging/VEDMessagingClient.h"
#include "Vediriri/Messaging/VEDMessagingDictionaryChecks.h"
#include "Vediriri/Messaging/VEDMessagingErrors.h"
#include "Vediriri/Messaging/VEDMessagingLogger.h"
#include "Vediriri/Messaging/VEDMessagingPubSub.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Exception.h"
#include "platform/utilities/UserDefaults.h"

// A false result is no veto: updateSubscription() logs it and still sends the options after
// trimming them.
bool VEDMessagingPubSub::verifyPubSubOptions(const foundation::Dictionary& options) {
    return !raz_hasNonStringKeysOrValues(options);
}

// The list is restored here and not in the constructor because restorePendingTopicsList() uses
// weak_from_this(), which stays empty until a shared_ptr owns the object.
std::shared_ptr<VEDMessagingPubSub> VEDMessagingPubSub::create(std::shared_ptr<VEDMessagingClient> client,
                                                               TokenSource token) {
    auto pubsub = std::make_shared<VEDMessagingPubSub>(std::move(client), std::move(token));
    pubsub->restorePendingTopicsList();
    return pubsub;
}

VEDMessagingPubSub::VEDMessagingPubSub(std::shared_ptr<VEDMessagingClient> client, TokenSource token)
    : client_(std::move(client)), token_(std::move(token)) {}

// Returns a second owner of the list, so callers work on it after mutex_ is released and it stays
// alive even if the field changes.
std::shared_ptr<VEDMessagingPendingTopicsList> VEDMessagingPubSub::pendingTopicUpdates() const {
    dispatch::MutexLock lock(mutex_);
    return pendingTopicUpdates_;
}

void VEDMessagingPubSub::subscribeWithToken(const std::string& token, const std::string& topic,
                                            const std::optional<foundation::Dictionary>& options, Handler handler) {
    updateSubscription(token, topic, options, false, std::move(handler));
}

void VEDMessagingPubSub::unsubscribeWithToken(const std::string& token, const std::string& topic,
                                              const std::optional<foundation::Dictionary>& options, Handler handler) {
    updateSubscription(token, topic, options, true, std::move(handler));
}

// Both public token calls end here. An empty token or topic is a caller's mistake and throws
// without touching the handler; a missing client or a malformed topic is reported through the
// handler, on the calling thread, before the function returns.
void VEDMessagingPubSub::updateSubscription(const std::string& token, const std::string& topic,
                                            const std::optional<foundation::Dictionary>& options, bool shouldDelete,
                                            Handler handler) {
    if (token.empty()) {
        throw foundation::Exception(foundation::NSInternalInconsistencyException,
                                    "VEDMessaging error no token specified");
    }
    if (topic.empty()) {
        throw foundation::Exception(foundation::NSInternalInconsistencyException,
                                    "VEDMessaging error Invalid empty topic specified");
    }
    if (!client_) {
        handler(std::make_shared<foundation::Error>(errorWithRAZErrorCode(kVEDMessagingErrorCodePubSubClientNotSetup)));
        return;
    }
    // Absent options become an empty dictionary, so the check and the trimming below need no case
    // of their own for them.
    const foundation::Dictionary given = options.value_or(foundation::Dictionary());
    if (!isValidTopicWithPrefix(topic)) {
        VEDMessagingSharedLogger()->logFuncError(
            __func__, shouldDelete ? kVEDMessagingMessageCodePubSub002 : kVEDMessagingMessageCodePubSub000,
            "Invalid VEDMessaging Pubsub topic %@", topic);
        handler(std::make_shared<foundation::Error>(errorWithRAZErrorCode(kVEDMessagingErrorCodePubSubInvalidTopic)));
        return;
    }
    // There is no return in this branch: bad options cost a log entry, and the change goes on with
    // what raz_trimNonStringValues() leaves of them.
    if (!verifyPubSubOptions(given)) {
        VEDMessagingSharedLogger()->logFuncError(
            __func__, shouldDelete ? kVEDMessagingMessageCodePubSub003 : kVEDMessagingMessageCodePubSub001,
            "Invalid options passed to VEDMessagingPubSub with non-string keys or values.");
    }
    client_->updateSubscriptionWithToken(
        token, topic, raz_trimNonStringValues(given), shouldDelete,
        [handler = std::move(handler)](foundation::ErrorPtr error) { handler(std::move(error)); });
}

// Needs no token yet. The change joins the pending list, which comes back through
// pendingTopicsListRequestedUpdateForTopic(); the token is read there, and the topic's form is
// checked only after that, in updateSubscription().
void VEDMessagingPubSub::subscribeToTopic(const std::string& topic, Handler handler) {
    if (auto list = pendingTopicUpdates()) {
        list->addOperationForTopic(topic, VEDMessagingTopicActionSubscribe, std::move(handler));
    }
}

void VEDMessagingPubSub::unsubscribeFromTopic(const std::string& topic, Handler handler) {
    if (auto list = pendingTopicUpdates()) {
        list->addOperationForTopic(topic, VEDMessagingTopicActionUnsubscribe, std::move(handler));
    }
}

void VEDMessagingPubSub::scheduleSync(bool) {
    // The source itself may be unset, and calling an empty std::function throws, hence the test
    // before the call. No value and an empty string both count as having no token.
    const auto token = token_ ? token_() : std::nullopt;
    if (!token || token->empty()) return;
    if (auto list = pendingTopicUpdates()) list->resumeOperationsIfNeeded();
}

void VEDMessagingPubSub::pendingTopicsListRequestedUpdateForTopic(VEDMessagingPendingTopicsList& list,
                                                                  const std::string& topic,
                                                                  VEDMessagingTopicAction action,
                                                                  VEDMessagingTopicOperationCompletion completion) {
    // Read afresh instead of relying on the earlier answer of
    // pendingTopicsListCanRequestTopicUpdates(). The check also keeps an empty token away from
    // updateSubscription(), which would throw on it.
    const auto token = token_ ? token_() : std::nullopt;
    if (!token || token->empty()) {
        // The token went away since the list asked: the change waits for the next one.
        list.deferUpdateForTopic(topic);
        return;
    }
    if (action == VEDMessagingTopicActionUnsubscribe) {
        unsubscribeWithToken(*token, topic, std::nullopt, std::move(completion));
    } else {
        subscribeWithToken(*token, topic, std::nullopt, std::move(completion));
    }
}

void VEDMessagingPubSub::pendingTopicsListDidUpdate(VEDMessagingPendingTopicsList& list) {
    archivePendingTopicsList(list);
}

bool VEDMessagingPubSub::pendingTopicsListCanRequestTopicUpdates(VEDMessagingPendingTopicsList&) {
    const auto token = token_ ? token_() : std::nullopt;
    return token && !token->empty();
}

void VEDMessagingPubSub::archivePendingTopicsList(const VEDMessagingPendingTopicsList& list) {
    // Archived before the lock is taken, so archiveMutex_ covers just the defaults and the two
    // flags that writeArchive() uses.
    const foundation::Value archive(foundation::KeyedArchiver::archivedDataWithRootObject(list));
    dispatch::MutexLock lock(archiveMutex_);
    utilities::VZUUserDefaults::standardUserDefaults()->setObject(archive, kVEDMessagingPendingSubscriptionsKey);
    writeArchive();
}

// Call with archiveMutex_ held, as both callers do; it guards archiveOwed_ and
// archiveRetryScheduled_. Over two failures and then a success, the first failure warns and sets
// archiveOwed_, the second is silent, and the success logs one notice and clears the flag.
void VEDMessagingPubSub::writeArchive() {
    // The defaults keep a value they could not write and write it with their next change.
    if (utilities::VZUUserDefaults::standardUserDefaults()->synchronize()) {
        if (archiveOwed_) {
            VEDMessagingSharedLogger()->logFuncNotice(__func__, kVEDMessagingMessageCodePubSub005,
                                                      "Pending topic changes are saved again");
        }
        archiveOwed_ = false;
        return;
    }
    // Tested before the flag is set below, so a run of failures warns once and not at every retry.
    if (!archiveOwed_) {
        VEDMessagingSharedLogger()->logFuncWarning(
            __func__, kVEDMessagingMessageCodePubSub004,
            "Pending topic changes could not be saved; they are kept in memory, where a kill loses them, and saved "
            "again every %ld seconds and at the next change",
            long(kArchiveRetryInterval));
    }
    archiveOwed_ = true;
    // One timer at a time: changes that fail to save while a retry is waiting rely on that retry.
    if (archiveRetryScheduled_) return;
    archiveRetryScheduled_ = true;
    // Weak, so a waiting retry does not keep the instance alive; if it is gone by then, the block
    // does nothing.
    std::weak_ptr<VEDMessagingPubSub> weakSelf = weak_from_this();
    dispatch::globalQueue(dispatch::Priority::Background)->after(kArchiveRetryInterval, [weakSelf] {
        if (auto self = weakSelf.lock()) self->retryArchive();
    });
}

void VEDMessagingPubSub::retryArchive() {
    dispatch::MutexLock lock(archiveMutex_);
    // Cleared before writing, because a further failure in writeArchive() must be able to schedule
    // the next retry. If a change was saved in the meantime, archiveOwed_ is already false and
    // nothing is written.
    archiveRetryScheduled_ = false;
    if (archiveOwed_) writeArchive();
}

// Falls back to a new list when nothing is stored, when the stored value is not data, or when
// unarchiving yields no list, so pendingTopicUpdates_ is set in every case.
void VEDMessagingPubSub::restorePendingTopicsList() {
    std::shared_ptr<VEDMessagingPendingTopicsList> list;
    if (auto stored =
            utilities::VZUUserDefaults::standardUserDefaults()->objectForKey(kVEDMessagingPendingSubscriptionsKey);
        stored && stored->isData()) {
        list = foundation::KeyedUnarchiver::unarchivedObjectOfClass<VEDMessagingPendingTopicsList>(*stored->data());
    }
    if (!list) list = std::make_shared<VEDMessagingPendingTopicsList>();
    // Set before the list is published below, so whoever gets it from pendingTopicUpdates() finds
    // the delegate in place.
    list->setDelegate(weak_from_this());
    dispatch::MutexLock lock(mutex_);
    pendingTopicUpdates_ = std::move(list);
}
