/*
 * Checks that a class registered by a load hook already exists when main starts; the lookup is
 * made in main itself, before the test framework runs.
 */
#include <gtest/gtest.h>

#include "platform/runtime/ClassRegistry.h"

namespace {
bool probeRegisteredBeforeMain = false;
}

TEST(LoadHook, RanBeforeMainInALibraryTheBinaryNeverNames) {
    EXPECT_TRUE(probeRegisteredBeforeMain);
    auto probe = runtime::classNamed("RuntimeLoadProbe");
    ASSERT_TRUE(probe);
    EXPECT_EQ(probe->invoke<int()>("answer"), 42);
}

int main(int argc, char** argv) {
    // Kept in a flag because the test body runs too late to tell.
    probeRegisteredBeforeMain = runtime::classNamed("RuntimeLoadProbe") != nullptr;
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
