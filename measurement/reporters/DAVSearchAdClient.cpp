/*
 * Finds the search-ad client by class name at run time and puts one attribution request to it. The
 * outcome of the first lookup, null included, stays in one mutex-guarded record, so a class
 * registered later goes unnoticed until resetSearchAdClientForTesting clears it. Requests take no
 * lock: the caller brings the client, and each implementation is cast to its exact signature
 * before it is called.
 */
#include "measurement/reporters/DAVSearchAdClient.h"

#include <any>
#include <mutex>

#include "measurement/reporters/Testing.h"
#include "platform/dispatch/Mutex.h"
#include "platform/runtime/ClassRegistry.h"

namespace {

struct SharedClient {
    dispatch::Mutex mutex;
    // Kept apart from client because null is a settled answer too; without it an absent class
    // would be looked up again on every call.
    bool lookedUp GUARDED_BY(mutex) = false;
    runtime::Id client GUARDED_BY(mutex);
};

// Never destroyed: a reporter may ask for the client while the process exits.
SharedClient& sharedClient() {
    static auto* shared = new SharedClient;
    return *shared;
}

runtime::Id lookUpClient() {
    auto cls = runtime::classNamed(kDAVSearchAdClientClassName);
    if (!cls) return nullptr;
    const std::any imp = cls->classMethod(kDAVSearchAdClientSharedClientSelector);
    // The pointer form of any_cast gives null on another signature instead of throwing, so a
    // mismatch ends as no client.
    const auto* sharedClient = std::any_cast<runtime::Signature<runtime::Id()>::ClassFunction>(&imp);
    return sharedClient ? (*sharedClient)() : nullptr;
}

// Calls the client's operation when its class implements it with the handler's signature.
template <class Handler>
bool ask(const runtime::Id& client, const char* selector, const Handler& handler) {
    auto cls = client->runtimeClass();
    auto imp = cls ? cls->instanceImplementation(selector) : nullptr;
    const auto* operation =
        imp ? std::any_cast<typename runtime::Signature<void(Handler)>::InstanceFunction>(imp.get()) : nullptr;
    if (!operation) return false;
    (*operation)(*client, handler);
    return true;
}

}  // namespace

runtime::Id DAVSearchAdClientSharedInstance() {
    auto& shared = sharedClient();
    dispatch::MutexLock lock(shared.mutex);
    if (!shared.lookedUp) {
        shared.client = lookUpClient();
        shared.lookedUp = true;
    }
    return shared.client;
}

bool DAVSearchAdClientRequestAttribution(const runtime::Id& client, const DAVSearchAdClientHandlers& handlers) {
    if (!client) return false;
    // The || stops at the first operation asked, so one request hands over one handler at most.
    return ask(client, kDAVSearchAdClientDetailsSelector, handlers.details) ||
           ask(client, kDAVSearchAdClientConversionDetailsSelector, handlers.conversionDetails) ||
           ask(client, kDAVSearchAdClientAttributionSelector, handlers.attribution);
}

namespace measurement_reporters {

void resetSearchAdClientForTesting() {
    auto& shared = sharedClient();
    dispatch::MutexLock lock(shared.mutex);
    shared.lookedUp = false;
    shared.client = nullptr;
}

}  // namespace measurement_reporters
