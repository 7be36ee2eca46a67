#pragma once
// The measurement engine a bench process works with: made in a scratch app container by its
// app ID (no configure), its uploads kept on loopback where nothing listens, and returned once
// its set-up has run. Aborts the bench when it cannot be made.

#include <cstdlib>
#include <memory>

#include "measurement/engine/DAVMeasurement.h"
#include "measurement/engine/DAVMeasurementService.h"
#include "measurement/foundation/DAVIdentifiers.h"
#include "platform/foundation/RunLoop.h"
#include "testing/TemporaryFolder.h"

namespace vedbench {

inline std::shared_ptr<DAVMeasurement> startedBenchEngine() {
    vedtest::useScratchContainerForProcess("ved-bench");
    ::setenv(kDAVMeasurementServiceURLVariable, "http://127.0.0.1:9", 1);
    DAVIdentifiers::sharedInstance()->setOrigin(kDAVZodAzevazirodoOriginVediriri);
    auto engine = DAVMeasurement::initWithAppID("1:1234:ios:bench", true, false, {});
    if (!engine) std::abort();
    // The set-up may ask the main thread (the vendor ID), which keeps its loop running.
    bool ready = false;
    engine->scheduler()->scheduleOnWorkerQueueBlockID("bench", [&ready] { ready = true; });
    if (!foundation::RunLoop::main().runUntil([&ready] { return ready; }, 60)) std::abort();
    (void)engine->identity()->identifierForVendor();  // read here once, kept for the worker
    return engine;
}

}  // namespace vedbench
