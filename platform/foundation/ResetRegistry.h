#pragma once
// foundation::ResetRegistry: the one place that puts the process-wide state of every
// linked module back as it was at process start, between tests. Production code never
// calls it.
//
// Contract:
// - A module that keeps process-wide state (singletons, values made once, caches,
//   registries, test controls) has one test-only entry point, `resetForTesting()`, and
//   registers it here once, at load: a static Registrar object in the file that defines
//   the reset (the module is linked whole, or that file holds the state itself, so the
//   registrar is in every program that links the state).
// - Foundation's own reset (foundation::resetForTesting, which also covers dispatch) is
//   registered by the registry itself and always runs first: it lets the main run loop
//   finish the test's work while the container and clock are still in place, then drops
//   what is left for the main thread.
// - resetAll() runs every registered reset in layer order, lower layers first (the order
//   of Layer below, which is the order modules are built in); resets of one layer run in
//   the order they were registered. A reset registered twice runs once.
// - resetAll() is called on the main thread (the test's thread), at the start and the end
//   of each test (vedtest::AppFixture does both), so every reset is idempotent and cheap
//   when there is nothing to undo. A module reset resets its own module only: the
//   registry, not the modules, knows the order.
// - add() and resetAll() may be called from any thread; a reset never runs while add()
//   or another resetAll() is in progress, so a reset must not call either.
// - A new module with process-wide state adds its layer to Layer, in build order.

#include <mutex>
#include <vector>

#include "platform/dispatch/Mutex.h"

namespace foundation {

class ResetRegistry {
public:
    enum class Layer {
        Foundation,  // platform/dispatch and platform/foundation
        Security,
        Utilities,
        UIKit,
        UserNotifications,
        StoreKit,
        Corvane,
        Core,
        InstanceID,
        Messaging,
        Diagnostics,
        MeasurementFoundation,
        MeasurementDatabase,
        MeasurementEngine,
        MeasurementReporters,
        App,
    };
    using Reset = void (*)();

    // The process's registry (never destroyed), with foundation's reset in it.
    static ResetRegistry& shared();

    ResetRegistry() = default;
    ResetRegistry(const ResetRegistry&) = delete;
    ResetRegistry& operator=(const ResetRegistry&) = delete;

    void add(Layer layer, Reset reset);
    void resetAll();

    // Registers a reset with the shared registry when the program loads:
    //   const foundation::ResetRegistry::Registrar registrar(Layer::UIKit, &uikit::resetForTesting);
    struct Registrar {
        Registrar(Layer layer, Reset reset) { shared().add(layer, reset); }
    };

private:
    struct Entry {
        Layer layer;
        Reset reset;
    };
    dispatch::Mutex mutex_;
    std::vector<Entry> entries_ GUARDED_BY(mutex_);  // in layer order, then registration order
};

}  // namespace foundation
