#pragma once
// DAVSearchAdReporter: the search-ad attribution reporter the engine's set-up makes when
// the remote setting allows it, over the worker queue and the persisted state. Its library
// registers the factory at load; until one is registered the engine has no reporter.
// Registration is safe from any thread.

#include <functional>
#include <memory>

#include "measurement/foundation/DAVPersistedConfig.h"
#include "platform/dispatch/Queue.h"

class DAVSearchAdReporter {
public:
    virtual ~DAVSearchAdReporter() = default;
    virtual void setSearchAdReporterEnabled(bool enabled) = 0;
    virtual void start() = 0;
};

using DAVSearchAdReporterFactory = std::function<std::shared_ptr<DAVSearchAdReporter>(
    const std::shared_ptr<dispatch::Queue>& workerQueue, const std::shared_ptr<DAVPersistedConfig>& persistedConfig)>;

// Installs the factory (an empty one removes it) and answers the one it replaces.
DAVSearchAdReporterFactory DAVRegisterSearchAdReporterFactory(DAVSearchAdReporterFactory factory);
// The registered factory; empty when none is.
DAVSearchAdReporterFactory DAVRegisteredSearchAdReporterFactory();
