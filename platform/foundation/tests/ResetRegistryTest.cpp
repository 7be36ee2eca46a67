/*
 * Checks the order and the removal of duplicates in a local ResetRegistry, then that the shared
 * registry clears a Foundation override. Resets stay registered after a run, so a second resetAll
 * repeats the whole sequence.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/Locale.h"
#include "platform/foundation/ResetRegistry.h"

namespace vedtest {
namespace {

using foundation::ResetRegistry;
using Layer = ResetRegistry::Layer;

// Lives at namespace scope so that lambdas without captures can append to it.
std::string ran;

TEST(ResetRegistry, RunsEachResetOnceLowerLayersFirstThenInRegistrationOrder) {
    ResetRegistry registry;
    ran.clear();
    registry.add(Layer::App, [] { ran += "app "; });
    registry.add(Layer::Core, [] { ran += "core1 "; });
    registry.add(Layer::Foundation, [] { ran += "foundation "; });
    auto secondCore = [] { ran += "core2 "; };
    registry.add(Layer::Core, secondCore);
    registry.add(Layer::Core, secondCore);  // registered again: still runs once
    registry.resetAll();
    EXPECT_EQ(ran, "foundation core1 core2 app ");
    registry.resetAll();
    EXPECT_EQ(ran, "foundation core1 core2 app foundation core1 core2 app ");
}

TEST(ResetRegistry, TheSharedOneResetsFoundation) {
    const foundation::ScopedOverride current(foundation::Locale::currentForTesting(), "fr_CA");
    ASSERT_EQ(foundation::Locale::current().localeIdentifier(), "fr_CA");
    // The reset comes while the override is still in scope, so the changed locale is due to the
    // registry and not to the override's end.
    ResetRegistry::shared().resetAll();
    EXPECT_NE(foundation::Locale::current().localeIdentifier(), "fr_CA");
}

}  // namespace
}  // namespace vedtest
