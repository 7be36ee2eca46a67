// The factories that the libraries above the engine register at load.

#include <mutex>

#include "measurement/engine/DAVAudience.h"
#include "measurement/engine/DAVSearchAdReporter.h"
#include "platform/foundation/NeverDestroyed.h"

namespace {

struct RegisteredFactories {
    std::mutex mutex;  // guards both factories
    DAVAudienceFactory audience;
    DAVSearchAdReporterFactory searchAdReporter;
};

// Never destroyed: libraries register at load and the set-up may run while the process exits.
RegisteredFactories& registeredFactories() {
    static foundation::NeverDestroyed<RegisteredFactories> factories;
    return *factories;
}

}  // namespace

DAVAudienceFactory DAVRegisterAudienceFactory(DAVAudienceFactory factory) {
    std::lock_guard lock(registeredFactories().mutex);
    return std::exchange(registeredFactories().audience, std::move(factory));
}

DAVAudienceFactory DAVRegisteredAudienceFactory() {
    std::lock_guard lock(registeredFactories().mutex);
    return registeredFactories().audience;
}

DAVSearchAdReporterFactory DAVRegisterSearchAdReporterFactory(DAVSearchAdReporterFactory factory) {
    std::lock_guard lock(registeredFactories().mutex);
    return std::exchange(registeredFactories().searchAdReporter, std::move(factory));
}

DAVSearchAdReporterFactory DAVRegisteredSearchAdReporterFactory() {
    std::lock_guard lock(registeredFactories().mutex);
    return registeredFactories().searchAdReporter;
}
