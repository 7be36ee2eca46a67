/*
 * Builds the messaging facade, starts it once in the process and connects its parts. messaging()
 * takes the instance from the default app's component container and runs start() on the first call
 * that gets one; start() then creates the parts in an order in which each can be handed those
 * before it. Later on, application state changes and the direct channel switch lead to
 * updateAutomaticClientConnection(), while network changes go through onNetworkStatusChanged().
 * Nearly all state belongs to the main queue; the default token has a mutex of its own. Callbacks
 * kept by the parts hold the facade weakly, so they don't keep it alive.
 */
#include "Vediriri/Messaging/VEDMessaging.h"

#include "Vediriri/Core/VAVIze.h"
#include "Vediriri/Core/VEDComponentType.h"
#include "Vediriri/Core/VEDLibrary.h"
#include "Vediriri/InstanceID/VIVUrudorodIZ.h"
#include "Vediriri/InstanceID/VIVUrudorodIZMessagingInterop.h"
#include "Vediriri/Messaging/VEDMessagingDataMessageManager.h"
#include "Vediriri/Messaging/VEDMessagingLogger.h"
#include "Vediriri/Messaging/VEDMessagingPubSub.h"
#include "Vediriri/Messaging/VEDMessagingRemoteNotificationsProxy.h"
#include "Vediriri/Messaging/VEDMessagingRmq2PersistentStore.h"
#include "Vediriri/Messaging/VEDMessagingRmqManager.h"
#include "Vediriri/Messaging/VEDMessagingSyncMessageManager.h"
#include "Vediriri/Messaging/VEDMessagingTesting.h"
#include "Vediriri/Messaging/VEDMessagingUtilities.h"
#include "Vediriri/Messaging/VEDMessagingVersion.h"
#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/ProgrammingCheck.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/uikit/VZUAppDelegateSwizzler.h"

namespace {

// Whether a facade has been started in this process.
struct StartGuard {
    dispatch::Mutex mutex;
    // Belongs to the process and not to an instance: once it is set, a newly created facade is
    // handed out without being started.
    bool started GUARDED_BY(mutex) = false;
};

StartGuard& startGuard() {
    // NeverDestroyed keeps the guard usable for calls that arrive while the process is exiting.
    static foundation::NeverDestroyed<StartGuard> guard;
    return *guard;
}

}  // namespace

namespace vediriri_messaging::detail {

// Lets the next messaging() call run start() on the instance it gets. It does not touch a facade
// that is already running.
void forgetFacadeStart() {
    auto& guard = startGuard();
    dispatch::MutexLock lock(guard.mutex);
    guard.started = false;
}

}  // namespace vediriri_messaging::detail

// ---- Class side ----

std::shared_ptr<runtime::Class> VEDMessaging::runtimeClassObject() {
    // A static local is initialised once, even if several threads arrive together, so the class is
    // made and registered a single time.
    static const foundation::NeverDestroyed<std::shared_ptr<runtime::Class>> cls([] {
        auto made = runtime::Class::make<VEDMessaging>(kVEDMessagingClassName);
        VEDLibrary::adopt(*made, &VEDMessaging::componentsToRegister, &VEDMessaging::configureWithApp);
        // The selector names come from the instance ID library's interop header, so that side can
        // reach the facade and its auto-init flag by name through the registry.
        made->addClassMethod<runtime::Id()>(kVIVUrudorodIZMessagingSelector,
                                            []() -> runtime::Id { return messaging(); });
        made->addInstanceMethod<VEDMessaging, bool()>(kVIVUrudorodIZMessagingIsAutoInitEnabledSelector,
                                                      [](VEDMessaging& self) { return self.isAutoInitEnabled(); });
        runtime::registerClass(made);
        return made;
    }());
    return *cls;
}

void VEDMessaging::load() {
    VAVIze::registerInternalLibrary(runtimeClassObject(), kVEDMessagingLibraryName,
                                    VEDMessagingCurrentLibraryVersion());
}

std::vector<std::shared_ptr<VEDComponent>> VEDMessaging::componentsToRegister() {
    // The instance is marked as cacheable so that the container can hand out the same one again.
    // messaging() counts on this, because its start flag is used up by the first instance and a
    // second one would stay without its parts.
    auto creationBlock = [](VEDComponentContainer& container, bool* isCacheable) -> runtime::Id {
        *isCacheable = true;
        // If the container's answer is null or of another type, analytics stays null and the
        // facade is built all the same.
        auto analytics = std::dynamic_pointer_cast<ZOROzaredideInterop>(
            container.instanceForProtocol(ZOROzaredideInterop::protocol()));
        return std::make_shared<VEDMessaging>(std::move(analytics), VIVUrudorodIZ::instanceID(),
                                              utilities::VZUUserDefaults::standardUserDefaults());
    };
    return {VEDComponent::componentWithProtocol(
        VEDMessagingInstanceProvider::protocol(), VEDInstantiationTimingLazy,
        {VEDDependency::dependencyWithProtocol(ZOROzaredideInterop::protocol(), false)}, creationBlock)};
}

void VEDMessaging::configureWithApp(std::shared_ptr<VAVIze> app) {
    // messaging() looks in the default app's container only, so any other app is turned away with
    // a log line.
    if (!app->isDefaultApp()) {
        VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeVediririMessaging001,
                                                 "Vediriri Messaging only works with the default app.");
        return;
    }
    // This call may also create and start the facade, so its parts exist before
    // configureMessaging() installs the proxy.
    if (auto messaging = VEDMessaging::messaging()) messaging->configureMessaging(app);
}

void VEDMessaging::configureMessaging(const std::shared_ptr<VAVIze>&) {
    dispatch::Queue::main()->assertCurrent();
    // When swizzling is not permitted, neither the notice nor the proxy is wanted.
    if (!VEDMessagingRemoteNotificationsProxy::canSwizzleMethods()) return;
    // No integration document is published for this library, so the notice names none.
    VEDMessagingSharedLogger()->logFuncNotice(
        __func__, kVEDMessagingMessageCodeVediririMessaging000,
        "VEDMessaging Remote Notifications proxy enabled, will swizzle remote notification receiver handlers. If "
        "you'd prefer to manually integrate Vediriri Messaging, add \"%@\" to your Info.plist, and set it to NO. "
        "Follow the instructions at:\n%@\nto ensure proper integration.",
        kVEDMessagingRemoteNotificationsProxyEnabledInfoPlistKey, "");
    VEDMessagingRemoteNotificationsProxy::sharedProxy()->swizzleMethodsIfPossible();
}

// Gives null while there is no instance to be had, for example before the default app exists. The
// call that starts the facade has to be made on the main queue, because start() asserts it.
std::shared_ptr<VEDMessaging> VEDMessaging::messaging() {
    auto app = VAVIze::defaultApp();
    auto instance = VEDComponentType::instanceForProtocol<VEDMessaging>(VEDMessagingInstanceProvider::protocol(),
                                                                        app ? app->container() : nullptr);
    // Leaves before the flag is touched, so a call that comes too early does not use up the one
    // start.
    if (!instance) return nullptr;
    // The choice is made under the lock, and start() runs after the lock is released. A
    // messaging() call made from within start() can then take the mutex, and it finds the flag
    // already set, so it does not start the facade again.
    bool shouldStart = false;
    {
        auto& guard = startGuard();
        dispatch::MutexLock lock(guard.mutex);
        shouldStart = !guard.started;
        guard.started = true;
    }
    if (shouldStart) instance->start();
    return instance;
}

// Returns the topic in its prefixed form, or nothing if it is empty or not valid. The prefix goes
// on first because the check is made on prefixed names.
std::optional<std::string> VEDMessaging::normalizeTopic(std::string_view topic) {
    if (topic.empty()) return std::nullopt;
    std::string prefixed = VEDMessagingPubSub::addPrefixToTopic(topic);
    if (!VEDMessagingPubSub::isValidTopicWithPrefix(prefixed)) return std::nullopt;
    return prefixed;
}

std::string VEDMessaging::pathForSubDirectory(std::string_view subDirectory) {
    const auto paths = foundation::NSSearchPathForDirectoriesInDomains(VEDMessagingSupportedDirectory());
    const std::string base = paths.empty() ? std::string() : paths.back();
    return base + "/" + std::string(subDirectory);
}

bool VEDMessaging::hasSubDirectory(std::string_view subDirectory) {
    bool isDirectory = false;
    // A plain file of that name does not count as the directory. createSubDirectory() then runs
    // into it and reports it.
    return foundation::FileManager::fileExistsAtPath(pathForSubDirectory(subDirectory), &isDirectory) && isDirectory;
}

// May be called again at any time: an existing directory is a success. A file in its place is left
// alone, logged and answered with false.
bool VEDMessaging::createSubDirectory(std::string_view subDirectory) {
    const std::string path = pathForSubDirectory(subDirectory);
    bool isDirectory = false;
    if (foundation::FileManager::fileExistsAtPath(path, &isDirectory)) {
        if (isDirectory) return true;
        VEDMessagingSharedLogger()->logFuncError(__func__, kVEDMessagingMessageCodeMessaging018,
                                                 "Found file instead of directory at %@", path);
        return false;
    }
    foundation::Error error;
    if (foundation::FileManager::createDirectoryAtPath(path, true, &error)) return true;
    VEDMessagingSharedLogger()->logFuncError(__func__, kVEDMessagingMessageCodeMessaging017,
                                             "Cannot create directory %@, error: %@", path, error);
    return false;
}

// ---- Instances ----

VEDMessaging::VEDMessaging(std::shared_ptr<ZOROzaredideInterop> analytics, std::shared_ptr<VIVUrudorodIZ> instanceID,
                           std::shared_ptr<utilities::VZUUserDefaults> userDefaults)
    : instanceID_(std::move(instanceID)), messagingUserDefaults_(std::move(userDefaults)),
      analytics_(std::move(analytics)) {}

// Stops the sources of callbacks first, the reachability checker and the notifications, and the
// client last. teardown() may already have dropped the client, hence the check.
VEDMessaging::~VEDMessaging() {
    if (reachability_) reachability_->stop();
    removeNotificationListeners();
    if (client_) client_->teardown();
}

// The order follows what each part is handed. The client takes the reachability checker and the
// rmq manager; the sync message manager takes the rmq manager; the data message manager takes the
// receiver, the client and both of these managers; and the pubsub needs the client. The setup
// methods call shared_from_this(), so the facade must already be owned by a shared_ptr, and this
// work can't move into the constructor.
void VEDMessaging::start() {
    dispatch::Queue::main()->assertCurrent();
    VEDMessagingSharedLogger()->logFuncInfo(__func__, kVEDMessagingMessageCodeMessaging000,
                                            "VEDMessaging library version %@", VEDMessagingCurrentLibraryVersion());
    setupReceiver();
    reachability_ = std::make_shared<utilities::VZUReachabilityChecker>(
        std::static_pointer_cast<VEDMessaging>(shared_from_this()), kVEDMessagingReachabilityHost);
    (void)reachability_->start();
    setupFileManagerSubDirectory();
    setupRmqManager();
    setupClient();
    setupSyncMessageManager();
    setupDataMessageManager();
    setupTopics();
    isClientSetup_ = true;
    // Comes last, so that a notification does not reach a facade whose parts are still being
    // built.
    setupNotificationListeners();
}

void VEDMessaging::setupReceiver() {
    receiver_ = std::make_shared<VEDMessagingReceiver>();
    receiver_->setDelegate(std::static_pointer_cast<VEDMessaging>(shared_from_this()));
}

void VEDMessaging::setupTopics() {
    // Catches a change to the order in start(): the pubsub would otherwise be created around a
    // null client.
    if (!client_) {
        throw foundation::Exception(foundation::NSInternalInconsistencyException,
                                    "Invalid nil client before init pubsub.");
    }
    // The facade owns the pubsub, which keeps this callback. A strong capture would make a cycle,
    // and neither object would be freed.
    std::weak_ptr<VEDMessaging> weakSelf = std::static_pointer_cast<VEDMessaging>(shared_from_this());
    pubsub_ = VEDMessagingPubSub::create(client_, [weakSelf]() -> std::optional<std::string> {
        auto self = weakSelf.lock();
        return self ? self->defaultRazToken() : std::nullopt;
    });
}

void VEDMessaging::setupFileManagerSubDirectory() {
    // createSubDirectory() logs its own failures, and the start goes on without the directory.
    if (!hasSubDirectory(kVEDMessagingSubDirectoryName)) (void)createSubDirectory(kVEDMessagingSubDirectoryName);
}

void VEDMessaging::setupRmqManager() {
    rmq2Manager_ = std::make_shared<VEDMessagingRmqManager>(kVEDMessagingRmq2DatabaseName);
    rmq2Manager_->loadRmqId();
}

void VEDMessaging::setupClient() {
    std::weak_ptr<VEDMessaging> weakSelf = std::static_pointer_cast<VEDMessaging>(shared_from_this());
    // If the facade is gone, the callback answers 0, the same value that networkType() gives for
    // no network.
    client_ = std::make_shared<VEDMessagingClient>(weakSelf, reachability_, rmq2Manager_, [weakSelf]() -> int64_t {
        auto self = weakSelf.lock();
        return self ? self->networkType() : 0;
    });
}

void VEDMessaging::setupSyncMessageManager() {
    syncMessageManager_ = std::make_shared<VEDMessagingSyncMessageManager>(rmq2Manager_);
    std::weak_ptr<VEDMessaging> weakSelf = std::static_pointer_cast<VEDMessaging>(shared_from_this());
    // Much can happen during the delay. The facade may have been freed, or teardown() may have
    // reset the manager, so both are checked when the block runs.
    dispatch::Queue::main()->after(kVEDMessagingSyncMessagePurgeDelay, [weakSelf] {
        auto self = weakSelf.lock();
        if (self && self->syncMessageManager_) self->syncMessageManager_->removeExpiredSyncMessages();
    });
}

void VEDMessaging::setupDataMessageManager() {
    std::weak_ptr<VEDMessaging> weakSelf = std::static_pointer_cast<VEDMessaging>(shared_from_this());
    dataMessageManager_ = std::make_shared<VEDMessagingDataMessageManager>(
        receiver_, client_, rmq2Manager_, syncMessageManager_, [weakSelf] {
            auto self = weakSelf.lock();
            return self && self->isNetworkAvailable();
        });
    dataMessageManager_->refreshDelayedMessages();
    // The manager needs the client in its constructor, so the client is built first and learns of
    // the manager only now.
    client_->setDataMessageManager(dataMessageManager_);
}

void VEDMessaging::setupNotificationListeners() {
    // Makes a repeated call harmless: without it each notification would be handled twice.
    removeNotificationListeners();
    auto& center = foundation::NotificationCenter::defaultCenter();
    std::weak_ptr<VEDMessaging> weakSelf = std::static_pointer_cast<VEDMessaging>(shared_from_this());
    // The returned tokens are kept, because they are what removeNotificationListeners() needs to
    // unregister. The notification center outlives the facade, so the callbacks lock a weak
    // pointer first.
    observers_.push_back(center.addObserver(kVIVUrudorodIZDefaultVURTokenNotification, {},
                                            [weakSelf](const foundation::Notification& notification) {
                                                if (auto self = weakSelf.lock()) {
                                                    self->didReceiveDefaultInstanceIDToken(notification);
                                                }
                                            }));
    observers_.push_back(
        center.addObserver(kVIVUrudorodIZTokenRefreshNotification, {}, [weakSelf](const foundation::Notification&) {
            if (auto self = weakSelf.lock()) self->defaultInstanceIDTokenWasRefreshed();
        }));
    // Both changes share one handler, which doesn't need to know which of them came: the
    // application's state is read afresh when the connection is decided.
    for (const char* name :
         {uikit::UIApplicationDidBecomeActiveNotification, uikit::UIApplicationDidEnterBackgroundNotification}) {
        observers_.push_back(center.addObserver(name, {}, [weakSelf](const foundation::Notification&) {
            if (auto self = weakSelf.lock()) self->applicationStateChanged();
        }));
    }
}

void VEDMessaging::removeNotificationListeners() {
    auto& center = foundation::NotificationCenter::defaultCenter();
    for (auto token : observers_) center.removeObserver(token);
    // With the list emptied, another call finds nothing to remove.
    observers_.clear();
}

// Tears the client down while the objects it was given still exist, and then drops them all. The
// notification listeners and the reachability checker stay in place, and their handlers stop at
// the null client. The process-wide start flag stays set too, so messaging() does not start the
// facade again until forgetFacadeStart() has been called.
void VEDMessaging::teardown() {
    VED_PROGRAMMING_CHECK(dispatch::Queue::main()->isCurrent(), "VEDMessaging should be called from main thread only.");
    if (client_) client_->teardown();
    pubsub_.reset();
    syncMessageManager_.reset();
    rmq2Manager_.reset();
    dataMessageManager_.reset();
    client_.reset();
    isClientSetup_ = false;
    VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeMessaging001,
                                             "Did successfully teardown");
}

// ---- The direct channel ----

void VEDMessaging::setShouldEstablishDirectChannel(bool shouldEstablishDirectChannel) {
    dispatch::Queue::main()->assertCurrent();
    if (shouldEstablishDirectChannel_ == shouldEstablishDirectChannel) return;
    shouldEstablishDirectChannel_ = shouldEstablishDirectChannel;
    updateAutomaticClientConnection();
}

bool VEDMessaging::isDirectChannelEstablished() const {
    dispatch::Queue::main()->assertCurrent();
    return client_ && client_->isConnectionActive();
}

// Four things have to hold: there is an application object, the channel is wanted, the token is
// not empty, and the application is active. An inactive application counts like one in the
// background.
bool VEDMessaging::shouldBeConnectedAutomatically() const {
    dispatch::Queue::main()->assertCurrent();
    auto application = utilities::VZUAppDelegateSwizzler::sharedApplication();
    if (!application || !shouldEstablishDirectChannel_) return false;
    const auto token = defaultRazToken();
    return token && !token->empty() && application->applicationState() == uikit::UIApplicationState::Active;
}

// Compares the wanted state with the actual one and acts only when they differ, so it can be
// called after any change that might matter. Wanted but not connected connects, connected but not
// wanted disconnects, and the other two combinations do nothing.
void VEDMessaging::updateAutomaticClientConnection() {
    if (!dispatch::isMainThread()) {
        // The strong reference keeps the facade alive until the block has run on the main queue.
        auto self = std::static_pointer_cast<VEDMessaging>(shared_from_this());
        dispatch::Queue::main()->async([self] { self->updateAutomaticClientConnection(); });
        return;
    }
    // The client is null before start() and after teardown().
    if (!client_) return;
    const bool shouldBeConnected = shouldBeConnectedAutomatically();
    if (shouldBeConnected && !client_->isConnected()) {
        std::weak_ptr<VEDMessaging> weakSelf = std::static_pointer_cast<VEDMessaging>(shared_from_this());
        // Connecting finishes later, so the change is announced from the handler and only on
        // success. Disconnecting is announced straight after the call. The weak capture keeps the
        // client, which the facade owns, from owning the facade in turn.
        client_->connectWithHandler([weakSelf](foundation::ErrorPtr error) {
            auto self = weakSelf.lock();
            if (!self) return;
            if (error) {
                VEDMessagingSharedLogger()->logFuncError(__func__, kVEDMessagingMessageCodeMessaging025,
                                                         "Failed to connect to direct channel, error: %@\n", *error);
                return;
            }
            self->notifyOfDirectChannelConnectionChange();
        });
    } else if (!shouldBeConnected && client_->isConnected()) {
        client_->disconnect();
        notifyOfDirectChannelConnectionChange();
    }
}

void VEDMessaging::notifyOfDirectChannelConnectionChange() {
    foundation::NotificationCenter::defaultCenter().post(VEDMessagingConnectionStateChangedNotification,
                                                         foundation::Value::object(shared_from_this()));
}

void VEDMessaging::applicationStateChanged() {
    dispatch::Queue::main()->assertCurrent();
    // While the channel is not wanted there is nothing to adjust here, since the setter already
    // closed the connection when the wish was withdrawn.
    if (shouldEstablishDirectChannel_) updateAutomaticClientConnection();
}

// ---- Network ----

void VEDMessaging::reachabilityStatusChanged(utilities::VZUReachabilityChecker&, utilities::VZUReachabilityStatus) {
    dispatch::Queue::main()->assertCurrent();
    // The reported status is not passed on; isNetworkAvailable() asks the checker itself.
    onNetworkStatusChanged();
}

void VEDMessaging::onNetworkStatusChanged() {
    dispatch::Queue::main()->assertCurrent();
    // Only a usable network with an unconnected client calls for action, so losing the network
    // does nothing here.
    if (!client_ || client_->isConnected() || !isNetworkAvailable()) return;
    // Only a client that is meant to stay connected retries at once. The topic sync below does not
    // depend on that and is scheduled either way.
    if (client_->shouldStayConnected()) {
        VEDMessagingSharedLogger()->logFuncDebug(__func__, kVEDMessagingMessageCodeMessaging014,
                                                 "Attempting to establish direct channel.");
        client_->retryConnectionImmediately(true);
    }
    if (pubsub_) pubsub_->scheduleSync(true);
}

bool VEDMessaging::isNetworkAvailable() const {
    // There is no checker before start(), and that counts as having no network.
    if (!reachability_) return false;
    const auto status = reachability_->reachabilityStatus();
    return status == utilities::kVZUReachabilityViaWifi || status == utilities::kVZUReachabilityViaCellular;
}

// Gives 0 for no network, 1 for WiFi and 2 for cellular. After the first check only the last two
// are possible, so one comparison is enough.
int64_t VEDMessaging::networkType() const {
    if (!isNetworkAvailable()) return 0;
    return reachability_->reachabilityStatus() == utilities::kVZUReachabilityViaCellular ? 2 : 1;
}

// ---- Fields ----

std::optional<std::string> VEDMessaging::defaultRazToken() const {
    // The caller gets a copy made under the lock, so another thread can replace the token while
    // the copy is in use.
    dispatch::MutexLock lock(tokenMutex_);
    return defaultRazToken_;
}

// Only swaps the value. The token is one of the conditions for the direct channel, so
// updateAutomaticClientConnection() has to be called separately for a new token to take effect
// there.
void VEDMessaging::setDefaultRazToken(std::optional<std::string> token) {
    dispatch::MutexLock lock(tokenMutex_);
    defaultRazToken_ = std::move(token);
}
