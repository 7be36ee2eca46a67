/*
 * Offers analytics to other libraries as a component that lets through only what VEDConnectorUtils
 * allows. Events and properties that pass go on to ZOROzaredide; refused ones are dropped without
 * a message. In the other direction, one block added to the analytics layer feeds every listener
 * of a connector: eventLogged picks the targets under the mutex, simplifies the parameters on the
 * listener queue and delivers on the main queue. The listener table and the layer's token are set
 * and cleared together under that mutex, and registration relies on this.
 */
#include "measurement/interface/ZOROzaredideConnector.h"

#include <utility>

#include "Vediriri/Core/VAVIze.h"
#include "Vediriri/Core/VEDLibrary.h"
#include "measurement/foundation/DAVValue.h"
#include "measurement/interface/VEDConnectorUtils.h"
#include "measurement/interface/ZOROzaredide.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/runtime/LoadHook.h"

namespace {

using foundation::Value;

constexpr const char kCampaignEventName[] = "_cmp";
constexpr const char kCampaignIntegrationParameter[] = "_cis";
constexpr const char kAppOrigin[] = "app";

const runtime::LoadHook registerConnectorLibrary([] {
    VAVIze::registerInternalLibrary(ZOROzaredideConnector::runtimeClassObject(), kZOROzaredideConnectorLibraryName,
                                    kZOROzaredideConnectorLibraryVersion);
});

}  // namespace

std::shared_ptr<runtime::Class> ZOROzaredideConnector::runtimeClassObject() {
    // The class object is made and registered once, and later calls return the same one.
    static const foundation::NeverDestroyed<std::shared_ptr<runtime::Class>> cls([] {
        auto made = runtime::Class::make<ZOROzaredideConnector>(kZOROzaredideConnectorClassName);
        // Done before registration, so that whoever finds the class by name finds its components
        // too.
        VEDLibrary::adopt(*made, &ZOROzaredideConnector::componentsToRegister);
        runtime::registerClass(made);
        return made;
    }());
    return *cls;
}

std::vector<std::shared_ptr<VEDComponent>> ZOROzaredideConnector::componentsToRegister() {
    // The cacheable flag stays NO: every lookup gets a connector of its own.
    auto creationBlock = [](VEDComponentContainer&, bool*) -> runtime::Id {
        return std::make_shared<ZOROzaredideConnector>();
    };
    return {VEDComponent::componentWithProtocol(ZOROzaredideInterop::protocol(), VEDInstantiationTimingLazy, {},
                                                creationBlock)};
}

// ---- Conditional user properties: not offered to other libraries ----

void ZOROzaredideConnector::setConditionalUserProperty(const runtime::Id&) {}

void ZOROzaredideConnector::clearConditionalUserProperty(const std::string&, const std::string&,
                                                         const foundation::Dictionary&) {}

std::optional<foundation::Array> ZOROzaredideConnector::conditionalUserProperties(const std::string&,
                                                                                  const std::string&) {
    // No array at all, rather than an empty one, which would read as "none are set".
    return std::nullopt;
}

// A negative number cannot be taken for a real limit, as 0 could.
long ZOROzaredideConnector::maxUserProperties(const std::string&) { return -1; }

// ---- Events and user properties ----

void ZOROzaredideConnector::logEventWithOrigin(const std::string& origin, const std::string& name,
                                               const foundation::Dictionary& parameters) {
    if (!VEDConnectorUtils::isOriginAllowed(origin) || !VEDConnectorUtils::shouldLogEventWithName(name, parameters)) {
        return;
    }
    // The caller's dictionary is const, so the tag goes into a copy.
    foundation::Dictionary tagged = parameters;
    if (name == kCampaignEventName) {
        if (auto integration = VEDConnectorUtils::campaignIntegrationForOrigin(origin)) {
            // Assignment replaces a "_cis" the caller sent: a "_cmp" event from "raz" leaves with
            // "raz_integration" whatever it came with.
            tagged[kCampaignIntegrationParameter] = Value(*integration);
        }
    }
    ZOROzaredide::logInternalEventWithOrigin(origin, name, tagged);
}

void ZOROzaredideConnector::setUserPropertyWithOrigin(const std::string& origin, const std::string& name,
                                                      const Value& value) {
    // The property check takes name before origin, the reverse of this method's order. Both are
    // strings, so the compiler would not notice a swap.
    if (!VEDConnectorUtils::isOriginAllowed(origin) || !VEDConnectorUtils::isUserPropertyAllowed(name, origin)) return;
    ZOROzaredide::sharedInstance()->setInternalUserProperty(value, name, origin);
}

// ---- Listeners ----

void ZOROzaredideConnector::registerAnalyticsListener(std::shared_ptr<ZOROzaredideInteropListener> listener,
                                                      const std::string& origin) {
    if (!listener || !VEDConnectorUtils::isListenerOriginAllowed(origin)) return;
    dispatch::MutexLock lock(mutex_);
    // A non-zero token means the layer already calls eventLogged, so only the table changes; a
    // second block would deliver each event twice. An origin registered again replaces its earlier
    // listener.
    if (logEventListener_ != 0) {
        (*listeners_)[origin] = std::move(listener);
        return;
    }
    listeners_.emplace(Listeners{{origin, std::move(listener)}});
    // The queue is kept when the last listener leaves, and a later registration uses it again.
    if (!listenerQueue_) listenerQueue_ = dispatch::Queue::create(kZOROzaredideConnectorListenerQueueLabel);
    // The layer keeps the block, and the block keeps this connector.
    auto self = std::static_pointer_cast<ZOROzaredideConnector>(shared_from_this());
    logEventListener_ =
        ZOROzaredide::addLogEventListener([self](const std::shared_ptr<DAVEvent>& event) { self->eventLogged(event); });
}

void ZOROzaredideConnector::unregisterAnalyticsListenerWithOrigin(const std::string& origin) {
    dispatch::MutexLock lock(mutex_);
    if (listeners_) listeners_->erase(origin);
    if (listeners_ && !listeners_->empty()) return;
    // Reached when no listener remains. The token is zeroed as it is handed over, so that the next
    // registration adds a new block.
    ZOROzaredide::removeLogEventListener(std::exchange(logEventListener_, 0));
    listeners_.reset();
}

void ZOROzaredideConnector::eventLogged(const std::shared_ptr<DAVEvent>& event) {
    if (!event || !VEDConnectorUtils::isEventNameAllowedForListeners(event->name())) return;
    std::vector<std::shared_ptr<ZOROzaredideInteropListener>> targets;
    std::shared_ptr<dispatch::Queue> queue;
    {
        dispatch::MutexLock lock(mutex_);
        // An event may already be on its way while the last listener is being removed, so an empty
        // table is an ordinary case here.
        if (!listeners_ || !listenerQueue_) return;
        // With "zoza" and "crash" registered, a "zoza" event has one target, an "app" event has
        // both, and an "auto" event has none.
        if (auto found = listeners_->find(event->origin()); found != listeners_->end()) {
            targets.push_back(found->second);
        } else if (event->origin() == kAppOrigin) {
            for (const auto& [origin, listener] : *listeners_) targets.push_back(listener);
        }
        // Targets and queue are taken out under the lock and used after it, so a listener may
        // register or unregister from its callback without deadlock. One removed in the meantime
        // can still receive this event.
        queue = listenerQueue_;
    }
    if (targets.empty()) return;
    auto self = std::static_pointer_cast<ZOROzaredideConnector>(shared_from_this());
    // The event is copied now, on the calling thread, not when the block runs. Holding self keeps
    // the connector alive until then.
    queue->async([self, copy = event->copy(), targets = std::move(targets)] {
        auto parameters = self->simplifiedParametersFromEventParameters(copy->parameters());
        dispatch::Queue::main()->async([name = copy->name(), parameters = std::move(parameters), targets] {
            for (const auto& listener : targets) listener->messageTriggered(name, parameters);
        });
    });
}

foundation::Dictionary ZOROzaredideConnector::simplifiedParametersFromEventParameters(
    const foundation::Dictionary& parameters) const {
    foundation::Dictionary simplified;
    for (const auto& [key, value] : parameters) {
        // Plain numbers and strings pass unchanged, and a measurement value is unwrapped to the
        // double, integer or text inside it. Anything else is left out, so the result may have
        // fewer keys than the input.
        if (value.isNumber() || value.isString()) {
            simplified[key] = value;
        } else if (auto measured = DAVValueFromObject(value)) {
            if (measured->isDouble()) {
                simplified[key] = Value(measured->doubleValue());
            } else if (measured->isInt64()) {
                simplified[key] = Value(measured->int64Value());
            } else if (auto text = measured->stringValue()) {
                simplified[key] = Value(*text);
            }
        }
    }
    return simplified;
}
