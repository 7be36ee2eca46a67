#pragma once
// VEDMessagingPubSub: topic subscriptions between the facade and the client's topic
// requests.
//
// Topic names (class operations, stateless, any thread):
// - Inside messaging every topic carries the prefix "/topics/"; the app may give a name
//   with or without it.
// - The topic rule: the whole name is "/topics/" followed by one or more of the ASCII
//   letters, the digits and "-", "_", ".", "~", "%", and nothing else.
//
// Instances (make them with create()): the pending changes (VEDMessagingPendingTopicsList),
// restored from the standard user defaults under kVEDMessagingPendingSubscriptionsKey at
// creation (unreadable or absent data: an empty list) and archived there after every
// change of the list. subscribeToTopic / unsubscribeFromTopic queue a change with its
// handler; requests are made only while the token source answers a non-empty token, and
// scheduleSync resumes them when it does.
//
// What a kill keeps: a change is on disk once its archive was written. An archive that could
// not be written (a full disk) stays in the defaults' memory, where a kill loses it, and is
// written again at the next change and every kArchiveRetryInterval seconds (on a background
// queue, holding the instance weakly) until a write succeeds: once the disk has room again, a
// kill loses no change after the next retry. The first failure logs 9004 (warning), the write
// that succeeds after it 9005 (notice).
//
// One change (subscribeWithToken / unsubscribeWithToken; token and topic must not be
// empty, else NSInternalInconsistencyException): no client → 3004; a topic that breaks
// the rule → log 9000 / 9002 (error) and 3003; options with other than string keys and
// values → log 9001 / 9003 (error), those entries dropped; then the client's request,
// whose error (or none) goes to the handler.
//
// Threads: any thread; handlers of queued changes are called on the main queue.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Vediriri/Messaging/VEDMessagingPendingTopicsList.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Value.h"

class VEDMessagingClient;

inline constexpr const char kVEDMessagingTopicsPrefix[] = "/topics/";
inline constexpr const char kVEDMessagingPendingSubscriptionsKey[] = "com.vediriri.messaging.pending-subscriptions";

class VEDMessagingPubSub : public VEDMessagingPendingTopicsListDelegate,
                           public std::enable_shared_from_this<VEDMessagingPubSub> {
public:
    // The facade's current registration token (none or empty: no requests now).
    using TokenSource = std::function<std::optional<std::string>()>;
    using Handler = std::function<void(foundation::ErrorPtr error)>;

    static bool hasTopicsPrefix(std::string_view topic);
    // The name with the prefix (unchanged when it has it).
    static std::string addPrefixToTopic(std::string_view topic);
    // The name without the prefix (unchanged when it has none).
    static std::string removePrefixFromTopic(std::string_view topic);
    static bool isValidTopicWithPrefix(std::string_view topic);
    static bool verifyPubSubOptions(const foundation::Dictionary& options);
    // How long a failed archive waits before it is written again.
    static constexpr double kArchiveRetryInterval = 5.0;

    static std::shared_ptr<VEDMessagingPubSub> create(std::shared_ptr<VEDMessagingClient> client, TokenSource token);

    void subscribeWithToken(const std::string& token, const std::string& topic,
                            const std::optional<foundation::Dictionary>& options, Handler handler);
    void unsubscribeWithToken(const std::string& token, const std::string& topic,
                              const std::optional<foundation::Dictionary>& options, Handler handler);
    // The topic carries the prefix; the handler may be empty.
    void subscribeToTopic(const std::string& topic, Handler handler);
    void unsubscribeFromTopic(const std::string& topic, Handler handler);
    // The argument is not consulted.
    void scheduleSync(bool immediately);

    void pendingTopicsListRequestedUpdateForTopic(VEDMessagingPendingTopicsList& list, const std::string& topic,
                                                  VEDMessagingTopicAction action,
                                                  VEDMessagingTopicOperationCompletion completion) override;
    void pendingTopicsListDidUpdate(VEDMessagingPendingTopicsList& list) override;
    bool pendingTopicsListCanRequestTopicUpdates(VEDMessagingPendingTopicsList& list) override;

    void archivePendingTopicsList(const VEDMessagingPendingTopicsList& list);
    void restorePendingTopicsList();

    const std::shared_ptr<VEDMessagingClient>& client() const { return client_; }
    std::shared_ptr<VEDMessagingPendingTopicsList> pendingTopicUpdates() const;

    VEDMessagingPubSub(std::shared_ptr<VEDMessagingClient> client, TokenSource token);

private:
    void updateSubscription(const std::string& token, const std::string& topic,
                            const std::optional<foundation::Dictionary>& options, bool shouldDelete, Handler handler);
    // Writes what the defaults hold and notes whether the archive is on disk.
    void writeArchive() REQUIRES(archiveMutex_);
    void retryArchive() EXCLUDES(archiveMutex_);

    const std::shared_ptr<VEDMessagingClient> client_;
    const TokenSource token_;
    mutable dispatch::Mutex mutex_;
    std::shared_ptr<VEDMessagingPendingTopicsList> pendingTopicUpdates_ GUARDED_BY(mutex_);  // set by restore
    // Held across each write of the archive, so a retry that succeeds never hides a later failure.
    dispatch::Mutex archiveMutex_;
    bool archiveOwed_ GUARDED_BY(archiveMutex_) = false;  // the last write failed
    bool archiveRetryScheduled_ GUARDED_BY(archiveMutex_) = false;
};
