#pragma once
// VEDMessaging: the public face of cloud messaging and the owner of its parts.
//
// Class side:
// - The class registers itself with the core as the library "ved-raz" when the program is
//   loaded, and with the runtime as "VEDMessaging" (a VEDLibrary with
//   "componentsToRegister" and "configureWithApp:", and the class operation "messaging",
//   runtime::Id(); instances answer "isAutoInitEnabled" once tokens arrive).
// - Its one component (VEDMessagingInstanceProvider, lazy, optionally depending on the
//   analytics connector) makes the facade with the container's analytics connector (or
//   none), instance ID and the standard user defaults; the container caches it.
// - messaging(): the default app's facade (null without a default app). The first call
//   that finds one starts it; a call before configure answers null and spends nothing.
// - configureWithApp(app): only the default app counts (others: log 1001, debug); it
//   takes messaging(), which starts it, and sends it configureMessaging.
// - configureMessaging(app) (the app is not consulted): when the app allows its delegate to
//   be proxied (VEDMessagingRemoteNotificationsProxy::canSwizzleMethods), log 1000 (notice)
//   naming the Info.plist key that turns the proxy off, and install the shared proxy
//   (once per process); otherwise nothing.
//
// Start (once): log 2000 with the library version; the receiver, whose delegate is the
// facade; the reachability checker, made and
// started; the directory kVEDMessagingSubDirectoryName under Application Support; the
// reliable message manager on "rmq2" with its last ID loaded; the client; the
// duplicate-suppression manager, whose expired records are purged 5 s later on the main
// queue (the block holds the facade weakly); the data message manager with its delayed
// messages restored, handed to the client; the topic subscriptions (restored from the
// user defaults); then isClientSetup; then the observers of
// instance ID's default-token and refreshed-token notifications and of the application
// becoming active and entering the background. Start opens no connection.
//
// The direct channel is open exactly while the app wishes it (shouldEstablishDirectChannel),
// a default token is known, and an application exists and is active. Each trigger (a
// changed wish; the application becoming active or entering the background while the wish
// holds) re-decides on the main thread: connect when it should be open and the client is
// not connected, posting VEDMessagingConnectionStateChangedNotification (object: the
// facade) once signed in, or logging 2025 (error) and posting nothing when the attempt
// fails; disconnect and post when it should be closed and the client is connected.
// A new default token (below) is a trigger too while the wish holds.
//
// Network changes: when the client is not connected, the network is available and the
// client means to stay connected, log 2014 (debug) and retry at once; in both cases the
// pending topic changes may resume. isNetworkAvailable:
// the checker answers Wi-Fi or cellular; networkType: 0 none, 1 Wi-Fi, 2 cellular.
//
// teardown (main thread only, a programming check: "VEDMessaging should be called from
// main thread only."): the client is torn down and the topic subscriptions, the client,
// the duplicate-suppression, reliable and data message managers are dropped; isClientSetup
// becomes NO; log 2001 (debug). The receiver, the reachability checker and the tokens remain. Before
// start and after teardown every operation that would reach a missing part skips it.
//
// Threads: the facade belongs to the main thread (start runs on the thread of the first
// messaging() call, which the host makes on the main thread), except
// updateAutomaticClientConnection, notifyDelegateOfRAZTokenAvailability and
// handleIncomingLinkIfNeededFromMessage (any thread; they move to the main queue),
// defaultRazToken and setDefaultRazToken (locked), isNetworkAvailable and networkType (any
// thread). Its other operations assert the main thread (Queue::assertCurrent): a call from
// elsewhere aborts debug and sanitizer builds instead of racing the main thread's state.
//
// Class operations that need no instance:
// - normalizeTopic: a topic name as the app gives it, with the "/topics/" prefix added
//   when missing, when that satisfies the topic rule (VEDMessagingPubSub.h); nothing for
//   an empty name or one that does not.
// - Directories, given relative to the user's Application Support folder (such as
//   kVEDMessagingSubDirectoryName): pathForSubDirectory joins them; hasSubDirectory answers
//   whether a directory is there; createSubDirectory makes it with its intermediate
//   directories and answers YES, also when a directory is there already, and NO with log
//   2017 (error) when it cannot be made or 2018 (error) when a file is in the way.
//   Any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Vediriri/Core/VEDComponent.h"
#include "Vediriri/Core/ZOROzaredideInterop.h"
#include "Vediriri/Messaging/VEDMessagingClient.h"
#include "Vediriri/Messaging/VEDMessagingDelegate.h"
#include "Vediriri/Messaging/VEDMessagingReceiver.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/ScopedOverride.h"
#include "platform/foundation/URL.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/Object.h"
#include "platform/runtime/Protocol.h"
#include "platform/utilities/UserDefaults.h"
#include "platform/utilities/VZUReachabilityChecker.h"

class VAVIze;
class VIVUrudorodIZ;
class VEDMessagingDataMessageManager;
class VEDMessagingPubSub;
class VEDMessagingRmqManager;
class VEDMessagingSyncMessageManager;
class VEDMessagingExtensionHelper;

inline constexpr const char kVEDMessagingLibraryName[] = "ved-raz";
inline constexpr const char kVEDMessagingClassName[] = "VEDMessaging";
inline constexpr const char kVEDMessagingRmq2DatabaseName[] = "rmq2";
inline constexpr const char VEDMessagingConnectionStateChangedNotification[] =
    "com.vediriri.messaging.notif.connection-state-changed";
// The host the reachability checker watches.
inline constexpr const char kVEDMessagingReachabilityHost[] = "www.example.com";
inline constexpr double kVEDMessagingSyncMessagePurgeDelay = 5.0;
// The automatic initialisation switch: the user default, else the Info.plist value, else
// the default app's data-collection default.
inline constexpr const char kVEDMessagingUserDefaultsKeyAutoInitEnabled[] = "com.vediriri.messaging.auto-init.enabled";
inline constexpr const char kVEDMessagingPlistAutoInitEnabled[] = "VediririMessagingAutoInitEnabled";
// Posted for the app, synchronously, after every refresh of the default token.
inline constexpr const char VEDMessagingRegistrationTokenRefreshedNotification[] =
    "com.vediriri.messaging.notif.raz-token-refreshed";
// Every registration token requested or deleted by the facade has this scope.
inline constexpr const char kVEDMessagingTokenScope[] = "*";
// The push token's key in a token request's options.
inline constexpr const char kVEDMessagingTokenOptionsAPNSKey[] = "apns_token";
// Keys of a pushed message.
inline constexpr const char kVEDMessagingMessageAPSKey[] = "aps";
inline constexpr const char kVEDMessagingMessageAPNSContentAvailableKey[] = "content-available";
inline constexpr const char kVEDMessagingMessageLinkKey[] = "vur.app_link";

// The result of handing the facade a pushed message: status 0 for an empty message, 1 for
// any other, seen before or not.
class VEDMessagingMessageInfo {
public:
    explicit VEDMessagingMessageInfo(int64_t status) : status_(status) {}
    int64_t status() const { return status_; }

private:
    int64_t status_;
};

// What a pushed message seen for the first time goes through before its link is opened:
// notification analytics (with the facade's analytics connector), then local-time
// notifications (whose answer, whether it handled the message, is not used). Unless a test
// installs its own, these are VEDMessagingAnalytics::logMessage and, for a message with a
// local start time, VEDMessagingContextManagerService::handleContextManagerMessage.
struct VEDMessagingIncomingMessageSteps {
    std::function<void(const foundation::Dictionary& message, const std::shared_ptr<ZOROzaredideInterop>& analytics)>
        logMessage;
    std::function<bool(const foundation::Dictionary& message)> handleContextManagerMessage;
};

// The key under which the component container creates and caches the facade.
class VEDMessagingInstanceProvider {
public:
    virtual ~VEDMessagingInstanceProvider() = default;
    static runtime::Protocol protocol() {
        return runtime::Protocol::of<VEDMessagingInstanceProvider>("VEDMessagingInstanceProvider");
    }
};

class VEDMessaging : public runtime::Object,
                     public VEDMessagingInstanceProvider,
                     public VEDMessagingClientDelegate,
                     public VEDMessagingReceiverDelegate,
                     public utilities::VZUReachabilityDelegate {
public:
    // ---- Class side ----
    static std::shared_ptr<runtime::Class> runtimeClassObject();
    static void load();
    static std::vector<std::shared_ptr<VEDComponent>> componentsToRegister();
    static void configureWithApp(std::shared_ptr<VAVIze> app);
    static std::shared_ptr<VEDMessaging> messaging();
    // The process's notification-extension helper (VEDMessagingExtensionHelper.h): made on
    // first use, never destroyed; needs no configured app. Any thread.
    static std::shared_ptr<VEDMessagingExtensionHelper> extensionHelper();

    [[nodiscard]] static std::optional<std::string> normalizeTopic(std::string_view topic);
    // Whether a pushed message is silent: its "aps" dictionary's "content-available" is true.
    static bool isAPNSSyncMessage(const foundation::Dictionary& message);
    // The upstream dictionary: "vazuru.to", "vazuru.msg_id", "vazuru.ttl", "vazuru.delay" and
    // "vazuru.data" (the app's message).
    static foundation::Dictionary createVEDMessagingMessageWithMessage(const foundation::Dictionary& message,
                                                                       const std::string& to,
                                                                       const std::string& messageID, int64_t ttl,
                                                                       int32_t delay);
    // The steps a new pushed message goes through (VEDMessagingIncomingMessageSteps).
    static foundation::TestSeam<VEDMessagingIncomingMessageSteps>& incomingMessageStepsForTesting();

    static std::string pathForSubDirectory(std::string_view subDirectory);
    static bool hasSubDirectory(std::string_view subDirectory);
    [[nodiscard]] static bool createSubDirectory(std::string_view subDirectory);

    // ---- Instances ----
    // Make facades with std::make_shared. Nothing starts here.
    VEDMessaging(std::shared_ptr<ZOROzaredideInterop> analytics, std::shared_ptr<VIVUrudorodIZ> instanceID,
                 std::shared_ptr<utilities::VZUUserDefaults> userDefaults);
    ~VEDMessaging() override;
    VEDMessaging(const VEDMessaging&) = delete;
    VEDMessaging& operator=(const VEDMessaging&) = delete;

    void configureMessaging(const std::shared_ptr<VAVIze>& app);
    void start();
    void teardown();

    bool shouldEstablishDirectChannel() const { return shouldEstablishDirectChannel_; }
    void setShouldEstablishDirectChannel(bool shouldEstablishDirectChannel);
    bool isDirectChannelEstablished() const;
    bool shouldBeConnectedAutomatically() const;
    void updateAutomaticClientConnection();
    void applicationStateChanged();

    // ---- Topics ----
    // The topic as the app names it (with or without "/topics/"; with it: log 2024,
    // warning) is normalised and queued with the completion, which the topic subscriptions
    // call on the main queue once the change is done. Without a token the change waits
    // (log 2010 / 2012, warning). A name without a normal form: log 2009 / 2011 (error) and
    // the completion at once with code 8. Main thread; the completion may be empty.
    void subscribeToTopic(const std::string& topic, std::function<void(foundation::ErrorPtr)> completion = {});
    void unsubscribeFromTopic(const std::string& topic, std::function<void(foundation::ErrorPtr)> completion = {});

    // ---- Incoming and upstream messages (main thread) ----
    // A pushed message (from the platform, the app, or the direct channel): an empty one
    // answers status 0 and nothing happens. Its "vur.message_id", when not empty, is saved
    // as received for the next login, and a silent push asks duplicate suppression whether
    // it came before; otherwise the ID is checked against those seen in this process. A
    // message not seen before goes through the incoming steps and has its link opened.
    VEDMessagingMessageInfo appDidReceiveMessage(const foundation::Dictionary& message);
    bool handleContextManagerMessage(const foundation::Dictionary& message);
    // A non-empty string under "vur.app_link" that makes a URL.
    static std::optional<foundation::URL> linkURLFromMessage(const foundation::Dictionary& message);
    // Offers the message's link to the application delegate on the main thread (from another
    // thread it moves there), by the first link operation it answers (NSUserActivity.h):
    // continuing a browsing-web activity, then opening the URL with options, with the app as
    // source application, or plainly. No application or no operation: nothing.
    void handleIncomingLinkIfNeededFromMessage(const foundation::Dictionary& message);
    // A direct-channel message: through appDidReceiveMessage, then to the delegate's
    // "messaging:didReceiveMessage:"; a delegate without it: log 2019 (warning), dropped.
    void receiverReceivedRemoteMessage(VEDMessagingReceiver& receiver,
                                       std::shared_ptr<VEDMessagingRemoteMessage> message) override;
    // Logs 2013 (info) and hands the upstream dictionary (delay 0) to the data message
    // manager, whose outcome reaches the app as the receiver's notifications.
    void sendMessage(const foundation::Dictionary& message, const std::string& to, const std::string& messageID,
                     int64_t ttl);

    void reachabilityStatusChanged(utilities::VZUReachabilityChecker& reachability,
                                   utilities::VZUReachabilityStatus status) override;
    void onNetworkStatusChanged();
    bool isNetworkAvailable() const;
    int64_t networkType() const;

    // ---- Tokens ----
    // The push token, in memory only. Setting one that differs from the held one (type not
    // compared; none differs from any) keeps it and queues, on the calling thread's default
    // notification queue as soon as possible, kVIVUrudorodIZAPNSTokenNotification with the
    // token (or nothing) and {"APNSTokenType": type} (0 unspecified, 1 sandbox, 2 production).
    std::optional<foundation::Data> APNSToken() const { return apnsTokenData_; }
    void setAPNSToken(std::optional<foundation::Data> token, int64_t type = 0);
    // Also answered by name ("isAutoInitEnabled") for instance ID.
    bool isAutoInitEnabled() const;
    // Stores the switch in the user defaults; from off to on, the default token becomes
    // instance ID's cached one (none on a miss: its fetch reports the token later).
    void setAutoInitEnabled(bool enabled);
    // The default token, else instance ID's cached one (not kept).
    std::optional<std::string> RAZToken() const;

    using TokenHandler = std::function<void(std::optional<std::string> token, foundation::ErrorPtr error)>;
    using ErrorHandler = std::function<void(foundation::ErrorPtr error)>;
    // A token for the sender, scope kVEDMessagingTokenScope, with the push token under
    // "apns_token" when one is known (else log 2022, warning, and no options); instance ID
    // calls `completion` (which may be empty) once on the main queue, with its own errors.
    // Nothing is kept and the delegate is not told. An empty sender ID: log 2020 (error)
    // and `completion` at once with code 7 and no request.
    void retrieveRAZTokenForSenderID(const std::string& senderID, TokenHandler completion);
    // Deletes the sender's token (scope kVEDMessagingTokenScope) through instance ID, whose
    // answer goes to `completion` (which may be empty) on the main queue. An empty sender
    // ID: log 2021 (error) and `completion` at once with code 7 and no request.
    void deleteRAZTokenForSenderID(const std::string& senderID, ErrorHandler completion);

    // The app's delegate (VEDMessagingDelegate.h), held weakly. Setting one that does not
    // answer kVEDMessagingDidReceiveRegistrationTokenSelector logs 2023 (warning); the
    // current token is not delivered to it.
    std::shared_ptr<runtime::Object> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<runtime::Object> delegate);
    // Tells the delegate the default token, on the main thread (from another thread the
    // call moves to the main queue, holding the facade weakly), when it answers the
    // operation.
    void notifyDelegateOfRAZTokenAvailability();
    // Instance ID set its default token (object: a string, or null to clear it; anything
    // else is logged, 2015 at debug, and ignored): a new non-empty token is told to the
    // delegate; then the topic changes may resume and, while the wish holds, the direct
    // channel is re-decided.
    void didReceiveDefaultInstanceIDToken(const foundation::Notification& notification);
    // Instance ID fetched a new default token: its cached token (none: nothing happens)
    // becomes the default one, a changed one is told to the delegate, and
    // VEDMessagingRegistrationTokenRefreshedNotification is posted in every case.
    void defaultInstanceIDTokenWasRefreshed();

    // Fields.
    bool isClientSetup() const { return isClientSetup_; }
    std::optional<std::string> defaultRazToken() const;
    void setDefaultRazToken(std::optional<std::string> token);
    const std::shared_ptr<ZOROzaredideInterop>& analytics() const { return analytics_; }
    const std::shared_ptr<VIVUrudorodIZ>& instanceID() const { return instanceID_; }
    const std::shared_ptr<utilities::VZUUserDefaults>& messagingUserDefaults() const { return messagingUserDefaults_; }
    const std::shared_ptr<VEDMessagingClient>& client() const { return client_; }
    const std::shared_ptr<utilities::VZUReachabilityChecker>& reachability() const { return reachability_; }
    const std::shared_ptr<VEDMessagingDataMessageManager>& dataMessageManager() const { return dataMessageManager_; }
    const std::shared_ptr<VEDMessagingRmqManager>& rmq2Manager() const { return rmq2Manager_; }
    const std::shared_ptr<VEDMessagingSyncMessageManager>& syncMessageManager() const { return syncMessageManager_; }
    const std::shared_ptr<VEDMessagingPubSub>& pubsub() const { return pubsub_; }
    const std::shared_ptr<VEDMessagingReceiver>& receiver() const { return receiver_; }

private:
    void setupFileManagerSubDirectory();
    void setupNotificationListeners();
    void removeNotificationListeners();
    void setupClient();
    void setupDataMessageManager();
    void setupRmqManager();
    void setupSyncMessageManager();
    void setupReceiver();
    void setupTopics();
    void notifyOfDirectChannelConnectionChange();
    void validateDelegateConformsToTokenAvailabilityMethods();
    void updateTopic(const std::string& topic, bool unsubscribe, std::function<void(foundation::ErrorPtr)> completion);

    // All on the main thread, except where said.
    bool shouldEstablishDirectChannel_ = false;
    bool isClientSetup_ = false;
    std::weak_ptr<runtime::Object> delegate_;
    std::optional<foundation::Data> apnsTokenData_;
    mutable dispatch::Mutex tokenMutex_;
    std::optional<std::string> defaultRazToken_ GUARDED_BY(tokenMutex_);
    const std::shared_ptr<VIVUrudorodIZ> instanceID_;
    std::shared_ptr<VEDMessagingClient> client_;
    std::shared_ptr<utilities::VZUReachabilityChecker> reachability_;  // set once by start; read from any thread
    std::shared_ptr<VEDMessagingDataMessageManager> dataMessageManager_;
    std::shared_ptr<VEDMessagingRmqManager> rmq2Manager_;
    std::shared_ptr<VEDMessagingSyncMessageManager> syncMessageManager_;
    std::shared_ptr<VEDMessagingPubSub> pubsub_;
    std::shared_ptr<VEDMessagingReceiver> receiver_;
    std::set<std::string> loggedMessageIDs_;
    const std::shared_ptr<utilities::VZUUserDefaults> messagingUserDefaults_;
    const std::shared_ptr<ZOROzaredideInterop> analytics_;
    std::vector<foundation::NotificationCenter::ObserverToken> observers_;
};
