#include "measurement/engine/DAVMeasurement.h"

#include <mutex>

#include "measurement/database/DAVDatabaseSettings.h"
#include "measurement/engine/DAVEnvironmentInfo.h"
#include "measurement/engine/DAVIdentity.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/ResetRegistry.h"

namespace {

struct HeldRemoteConfig {
    std::mutex mutex;                               // guards remoteConfig
    std::shared_ptr<DAVRemoteConfig> remoteConfig;  // null: the default instance answers
};

// Never destroyed: settings are read on any thread while the process exits.
HeldRemoteConfig& held() {
    static foundation::NeverDestroyed<HeldRemoteConfig> shared;
    return *shared;
}

}  // namespace

std::shared_ptr<DAVRemoteConfig> DAVMeasurement::remoteConfig() {
    {
        std::lock_guard lock(held().mutex);
        if (held().remoteConfig) return held().remoteConfig;
    }
    return DAVRemoteConfig::defaultInstance();
}

void DAVMeasurement::setRemoteConfig(std::shared_ptr<DAVRemoteConfig> remoteConfig) {
    {
        std::lock_guard lock(held().mutex);
        held().remoteConfig = std::move(remoteConfig);
    }
    DAVDatabaseSetSettingsProvider([] { return DAVMeasurement::remoteConfig()->databaseSettings(); });
}

namespace measurement_engine {

void resetForTesting() {
    {
        std::lock_guard lock(held().mutex);
        held().remoteConfig = nullptr;
    }
    DAVIdentity::resetForTesting();
    DAVEnvironmentInfo::resetForTesting();
}

namespace {
const foundation::ResetRegistry::Registrar registeredMeasurementEngineReset(
    foundation::ResetRegistry::Layer::MeasurementEngine, &resetForTesting);
}  // namespace

}  // namespace measurement_engine
