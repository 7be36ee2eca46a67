#pragma once
// DAVMeasurement: the measurement engine. So far its class side's remote configuration:
//
// - remoteConfig: the remote configuration the engine holds, or, until it holds one,
//   DAVRemoteConfig::defaultInstance() (every setting at its default). Never null.
// - setRemoteConfig: the engine's set-up hands over the remote configuration it made for
//   its app ID and database (null hands back the default instance). From the first call
//   on, the measurement database's settings (DAVDatabaseSettings.h) answer through
//   remoteConfig(), so the database obeys the configuration in force.
//
// Threads: both are safe from any thread; a reader sees the old or the new configuration,
// never a torn one.

#include <memory>

#include "measurement/engine/DAVRemoteConfig.h"

class DAVMeasurement {
public:
    static std::shared_ptr<DAVRemoteConfig> remoteConfig();
    static void setRemoteConfig(std::shared_ptr<DAVRemoteConfig> remoteConfig);
};

namespace measurement_engine {
// Test-only: the engine holds no remote configuration again, and the shared identity and
// environment are made anew. Registered with foundation::ResetRegistry.
void resetForTesting();
}  // namespace measurement_engine
