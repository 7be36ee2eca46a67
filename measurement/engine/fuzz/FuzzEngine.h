#pragma once
// What the fuzz targets that drive the whole engine share: a scratch container with a main
// bundle, a virtual clock, the measurement service at a URL the target gives (loopback
// only), an engine made as the app's start makes it, and the wait after each input for
// everything the input started (the worker queue's work and what that queues in turn,
// network replies, the monitor's reports), so that nothing piles up from one input to the
// next and no input leaves work running into the next. Main thread only.

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "measurement/engine/DAVMeasurement.h"
#include "measurement/engine/DAVMeasurementService.h"
#include "measurement/foundation/DAVIdentifiers.h"
#include "measurement/foundation/fuzz/Check.h"
#include "measurement/foundation/fuzz/ScratchContainer.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/ResetRegistry.h"
#include "platform/foundation/RunLoop.h"
#include "platform/time/Clock.h"

namespace measurementfuzz {

// The app ID of the seed configurations (fuzz/corpus).
inline constexpr const char kEngineAppID[] = "1:fuzz";

// Once, before the first engine: the container (answered), a bundle with an identifier, the
// virtual clock and the service's URL.
inline const std::string& prepareEngineProcess(const char* fuzzerName, const std::string& serviceURL) {
    const std::string& folder = useScratchContainer(fuzzerName);
    const std::string bundle = folder + "/App.bundle";
    std::filesystem::create_directories(bundle);
    check(foundation::FileManager::writeDictionary(bundle + "/Info.plist",
                                                   {{"CFBundleIdentifier", foundation::Value("com.example.fuzz")},
                                                    {"CFBundleShortVersionString", foundation::Value("1.0")}}),
          "the bundle is written");
    ::setenv("VED_BUNDLE", bundle.c_str(), 1);
    ::setenv(kDAVMeasurementServiceURLVariable, serviceURL.c_str(), 1);
    foundation::Clock::install(std::make_shared<foundation::VirtualClock>());
    return folder;
}

// Runs the block on the worker queue and waits for it, and so for everything queued before it.
inline void onWorker(const std::shared_ptr<DAVMeasurement>& engine, const std::function<void()>& block) {
    engine->scheduler()->dispatchSyncOnWorkerQueueBlockID("fuzz", block);
}

// Lets the worker queue run what is queued and what that queues in turn, with the main loop
// running meanwhile (the worker may wait for the main thread), replies arriving as they
// come; virtual time stands still, so nothing becomes due that was not. Then the monitor's
// reports are written.
inline void finishWork(const std::shared_ptr<DAVMeasurement>& engine) {
    for (int round = 0; round < 3; ++round) {
        auto done = std::make_shared<std::atomic<bool>>(false);
        engine->scheduler()->scheduleOnWorkerQueueBlockID("fuzz", [done] { *done = true; });
        // A run of the loop gives up after RunLoop::realTimeLimit(); a loaded machine may need
        // more than one for a heavy input.
        for (int run = 0; run < 8 && !*done; ++run) {
            (void)foundation::RunLoop::main().runUntil([&] { return done->load(); }, 600);
        }
        check(*done, "the worker queue drains");
        foundation::RunLoop::main().runFor(0);
    }
    waitForReports();
}

// Ends the engine as the app's exit would: its work finished, then the engine and every
// process-wide state gone (the container's files stay).
inline void endEngine(std::shared_ptr<DAVMeasurement>& engine) {
    if (engine) finishWork(engine);
    engine.reset();
    foundation::ResetRegistry::shared().resetAll();
}

// An engine for the app ID with its set-up done, as at a launch.
inline std::shared_ptr<DAVMeasurement> launchEngine() {
    DAVIdentifiers::sharedInstance()->setOrigin(kDAVZodAzevazirodoOriginVediriri);
    auto engine = DAVMeasurement::initWithAppID(kEngineAppID, true, false, {});
    check(engine != nullptr, "the engine is made");
    finishWork(engine);
    return engine;
}

// The stored raw events go, so that they do not pile up from one input to the next.
inline void forgetStoredEvents(const std::shared_ptr<DAVMeasurement>& engine) {
    onWorker(engine, [&] {
        check(engine->database()->sqliteStore()->executeSQL("DELETE FROM raw_events", nullptr), "the stored events go");
    });
}

// Every remote setting answers, the bounded ones within their bounds.
inline void checkSettingsWithinBounds(const DAVRemoteConfig& config) {
#define FUZZ_BOOL(getter, key, constant, value) (void)config.getter();
#define FUZZ_BOUNDED(getter, key, constant, value, minimum, maximum) \
    check(config.getter() >= (minimum) && config.getter() <= (maximum), "the setting " key " within its bounds");
    DAV_REMOTE_CONFIG_SETTINGS(FUZZ_BOOL, FUZZ_BOUNDED, FUZZ_BOUNDED, FUZZ_BOUNDED)
#undef FUZZ_BOOL
#undef FUZZ_BOUNDED
}

}  // namespace measurementfuzz
