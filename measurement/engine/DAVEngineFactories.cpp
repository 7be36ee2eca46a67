// The factories and hooks that the libraries above the engine register at load, and the
// inert objects answered while none is registered.

#include <mutex>

#include "measurement/database/DAVUserAttributesTable.h"
#include "measurement/engine/DAVAppDelegateInterceptor.h"
#include "measurement/engine/DAVAudience.h"
#include "measurement/engine/DAVConditionalUserPropertyController.h"
#include "measurement/engine/DAVInAppPurchaseTransactionReporter.h"
#include "measurement/engine/DAVLifetimeValueRecorder.h"
#include "measurement/engine/DAVParseVersion.h"
#include "measurement/engine/DAVSearchAdReporter.h"
#include "measurement/foundation/DAVAEU.h"
#include "platform/dispatch/Mutex.h"
#include "platform/foundation/NeverDestroyed.h"

namespace {

// One mutex guards every slot, and an empty slot means that nothing is registered. Readers copy a
// slot out under the lock and use the copy after releasing it, so registered code never runs with
// the mutex held by this registry.
struct RegisteredFactories {
    dispatch::Mutex mutex;
    DAVAudienceFactory audience GUARDED_BY(mutex);
    DAVSearchAdReporterFactory searchAdReporter GUARDED_BY(mutex);
    std::shared_ptr<DAVConditionalUserPropertyController> conditionalUserPropertyController GUARDED_BY(mutex);
    DAVLifetimeValueRecording lifetimeValueRecording GUARDED_BY(mutex);
    std::shared_ptr<DAVInAppPurchaseTransactionReporter> purchaseReporter GUARDED_BY(mutex);
    DAVTransactionFingerprintHook transactionFingerprint GUARDED_BY(mutex);
    std::shared_ptr<uikit::UIApplicationDelegate> appDelegateInterceptor GUARDED_BY(mutex);
    DAVParseVersionHook parseVersion GUARDED_BY(mutex);
};

// Never destroyed: libraries register at load and the set-up may run while the process exits.
RegisteredFactories& registeredFactories() {
    static foundation::NeverDestroyed<RegisteredFactories> factories;
    return *factories;
}

}  // namespace

// The base class is the inert evaluator: its steps do no work and those with a result report
// success, so a caller that stops on false carries on without an evaluator registered.
void DAVAudience::beginBundlingStep() {}

bool DAVAudience::endBundlingStep() { return true; }

bool DAVAudience::evaluateFiltersForEvent(const DAVStoredRawEvent&, const DAVEventAggregates&,
                                          DAVSequenceEvaluationTimestamps&) {
    return true;
}

bool DAVAudience::evaluateFiltersForNanoUserProperty(const NANOMessage&, DAVSequenceEvaluationTimestamps*,
                                                     std::optional<double>) {
    return true;
}

bool DAVAudience::clearEvaluationResultsForSessionScopedFilters() { return true; }

bool DAVAudience::resultsForBundling(foundation::Array& results) {
    // The caller's array is emptied, not just left alone, so entries from earlier use cannot pass
    // for results.
    results.clear();
    return true;
}

// DAVTakeInRemoteConfigData depends on this true: with false it would refuse the whole
// configuration, settings included, whenever the inert evaluator is in place.
bool DAVAudience::updateAudiences(const foundation::Array&) { return true; }

DAVAudienceFactory DAVRegisterAudienceFactory(DAVAudienceFactory factory) {
    dispatch::MutexLock lock(registeredFactories().mutex);
    // The exchange puts the new factory in and takes the old one out under one lock, so two
    // threads registering at once each get a different predecessor. The old one goes to the caller
    // and is destroyed there, after the lock is released. An empty factory unregisters.
    return std::exchange(registeredFactories().audience, std::move(factory));
}

DAVAudienceFactory DAVRegisteredAudienceFactory() {
    dispatch::MutexLock lock(registeredFactories().mutex);
    // The copy is made while the lock is still held, and is empty when nothing is registered; the
    // caller has to test it before calling it.
    return registeredFactories().audience;
}

DAVSearchAdReporterFactory DAVRegisterSearchAdReporterFactory(DAVSearchAdReporterFactory factory) {
    dispatch::MutexLock lock(registeredFactories().mutex);
    return std::exchange(registeredFactories().searchAdReporter, std::move(factory));
}

DAVSearchAdReporterFactory DAVRegisteredSearchAdReporterFactory() {
    dispatch::MutexLock lock(registeredFactories().mutex);
    return registeredFactories().searchAdReporter;
}

void DAVConditionalUserPropertyController::setConditionalUserProperty(
    const std::shared_ptr<const DAVConditionalUserProperty>&, const std::string&) {}

void DAVConditionalUserPropertyController::clearConditionalUserPropertyWithClearEvent(
    const std::shared_ptr<const DAVEvent>&, const std::string&) {}

std::optional<std::vector<std::shared_ptr<DAVConditionalUserProperty>>>
DAVConditionalUserPropertyController::conditionalUserPropertiesWithNamePrefix(const foundation::Value&,
                                                                              const foundation::Value&) {
    // No list at all, where a controller that found no match could answer an empty one.
    return std::nullopt;
}

std::optional<std::vector<std::shared_ptr<DAVEvent>>> DAVConditionalUserPropertyController::processEventOnWorkerQueue(
    const std::shared_ptr<DAVEvent>&) {
    // An empty list rather than nullopt, which would tell the intake that the pass had failed.
    return std::vector<std::shared_ptr<DAVEvent>>();
}

std::shared_ptr<DAVConditionalUserPropertyController> DAVConditionalUserPropertyController::sharedInstance() {
    // Never destroyed, like the registry: the worker queue may ask while the process exits.
    static auto* const inert = new std::shared_ptr<DAVConditionalUserPropertyController>(
        std::make_shared<DAVConditionalUserPropertyController>());
    // The slot is looked at on every call, so a registration takes effect at the next one. The
    // caller gets a shared pointer copied under the lock, which keeps its controller alive even if
    // another thread replaces it meanwhile.
    auto& factories = registeredFactories();
    dispatch::MutexLock lock(factories.mutex);
    return factories.conditionalUserPropertyController ? factories.conditionalUserPropertyController : *inert;
}

std::shared_ptr<DAVConditionalUserPropertyController> DAVRegisterConditionalUserPropertyController(
    std::shared_ptr<DAVConditionalUserPropertyController> controller) {
    dispatch::MutexLock lock(registeredFactories().mutex);
    // The slot never holds the inert controller, so the answer is null if none was registered;
    // passing that answer back in restores the earlier state exactly.
    return std::exchange(registeredFactories().conditionalUserPropertyController, std::move(controller));
}

DAVLifetimeValueRecording DAVRegisterLifetimeValueRecording(DAVLifetimeValueRecording recording) {
    dispatch::MutexLock lock(registeredFactories().mutex);
    // Both functions of the recording sit in one slot and are replaced together; either may be
    // empty, and the two readers below test their own.
    return std::exchange(registeredFactories().lifetimeValueRecording, std::move(recording));
}

bool DAVLifetimeValueRecorder::isPurchaseEvent(const DAVEvent& event) {
    std::function<bool(const DAVEvent&)> registered;
    {
        // The inner block ends the lock before the call. A hook that came back to this registry
        // would otherwise meet a mutex its own thread holds, and a slow one would hold up every
        // other reader.
        dispatch::MutexLock lock(registeredFactories().mutex);
        registered = registeredFactories().lifetimeValueRecording.isPurchaseEvent;
    }
    // Without a hook no event counts as a purchase.
    return registered && registered(event);
}

bool DAVLifetimeValueRecorder::recordLifetimeValueToDatabase(DAVUserAttributesTable& userAttributes,
                                                             const DAVEvent& event) {
    std::function<bool(DAVUserAttributesTable&, const DAVEvent&)> registered;
    {
        dispatch::MutexLock lock(registeredFactories().mutex);
        registered = registeredFactories().lifetimeValueRecording.recordLifetimeValueToDatabase;
    }
    // The default is the reverse of isPurchaseEvent's: with no hook there is nothing to record,
    // which is success and not a failed write. With one, its own answer is passed on.
    return !registered || registered(userAttributes, event);
}

// The inert reporter drops the transactions it is handed.
void DAVInAppPurchaseTransactionReporter::paymentQueue(const std::shared_ptr<storekit::SKPaymentQueue>&,
                                                       const storekit::SKPaymentTransactions&) {}

std::shared_ptr<DAVInAppPurchaseTransactionReporter> DAVInAppPurchaseTransactionReporter::sharedInstance() {
    // Never destroyed, like the registry: a purchase may be handed on while the process exits.
    static auto* const inert = new std::shared_ptr<DAVInAppPurchaseTransactionReporter>(
        std::make_shared<DAVInAppPurchaseTransactionReporter>());
    auto& factories = registeredFactories();
    dispatch::MutexLock lock(factories.mutex);
    // As with the conditional property controller, the shared pointer is copied under the lock and
    // the caller's copy outlives a replacement.
    return factories.purchaseReporter ? factories.purchaseReporter : *inert;
}

std::shared_ptr<DAVInAppPurchaseTransactionReporter> DAVRegisterInAppPurchaseTransactionReporter(
    std::shared_ptr<DAVInAppPurchaseTransactionReporter> reporter) {
    dispatch::MutexLock lock(registeredFactories().mutex);
    return std::exchange(registeredFactories().purchaseReporter, std::move(reporter));
}

std::optional<std::string> DAVInAppPurchaseTransactionReporter::transactionFingerprint(
    const storekit::SKPaymentTransaction& transaction) {
    // The fingerprint hook has its own slot, apart from the reporter's, so either can be
    // registered without the other. It is copied out and called unlocked.
    DAVTransactionFingerprintHook registered;
    {
        dispatch::MutexLock lock(registeredFactories().mutex);
        registered = registeredFactories().transactionFingerprint;
    }
    // Calling an empty std::function would throw, so the missing hook is answered here with
    // nothing.
    if (!registered) return std::nullopt;
    return registered(transaction);
}

DAVTransactionFingerprintHook DAVRegisterTransactionFingerprint(DAVTransactionFingerprintHook hook) {
    dispatch::MutexLock lock(registeredFactories().mutex);
    return std::exchange(registeredFactories().transactionFingerprint, std::move(hook));
}

std::shared_ptr<uikit::UIApplicationDelegate> DAVRegisterAppDelegateInterceptor(
    std::shared_ptr<uikit::UIApplicationDelegate> interceptor) {
    dispatch::MutexLock lock(registeredFactories().mutex);
    return std::exchange(registeredFactories().appDelegateInterceptor, std::move(interceptor));
}

std::shared_ptr<uikit::UIApplicationDelegate> DAVAppDelegateInterceptorSharedInstance() {
    dispatch::MutexLock lock(registeredFactories().mutex);
    // There is no inert interceptor to fall back on: the answer is null until one is registered,
    // and callers have to allow for that.
    return registeredFactories().appDelegateInterceptor;
}

DAVParseVersionHook DAVRegisterParseVersion(DAVParseVersionHook hook) {
    dispatch::MutexLock lock(registeredFactories().mutex);
    return std::exchange(registeredFactories().parseVersion, std::move(hook));
}

bool DAVParseVersion() {
    DAVParseVersionHook registered;
    {
        dispatch::MutexLock lock(registeredFactories().mutex);
        registered = registeredFactories().parseVersion;
    }
    // A registered hook decides alone, and its false is final: with a hook answering false and
    // isNOD() true, the result is false. The two DAVAEU checks are asked only when the slot is
    // empty, and either one is then enough.
    if (registered) return registered();
    return DAVAEU::isNOD() || DAVAEU::isASRS();
}
