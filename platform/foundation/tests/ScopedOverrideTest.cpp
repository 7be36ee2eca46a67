/*
 * Checks how ScopedOverride puts values into a TestSeam and takes them out again. Each override
 * restores what it found, in reverse order of creation, unless the seam was cleared or its value
 * taken in the meantime.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/foundation/ScopedOverride.h"

namespace vedtest {
namespace {

using foundation::ScopedOverride;
using foundation::TestSeam;

TEST(ScopedOverride, NestedOverridesPutBackWhatWasThereBefore) {
    TestSeam<std::string> seam;
    EXPECT_EQ(seam.value(), std::nullopt);
    {
        ScopedOverride outer(seam, "outer");
        {
            const ScopedOverride inner(seam, "inner");
            EXPECT_EQ(seam.value(), "inner");
        }
        EXPECT_EQ(seam.value(), "outer");
        outer.set("changed");
        EXPECT_EQ(seam.value(), "changed");
    }
    EXPECT_EQ(seam.value(), std::nullopt);
}

TEST(ScopedOverride, AfterAClearNothingIsPutBackUntilTheOverrideIsSetAgain) {
    TestSeam<int> seam;
    {
        const ScopedOverride outer(seam, 1);
        ScopedOverride inner(seam, 2);
        seam.clear();  // the registered reset
        EXPECT_EQ(seam.value(), std::nullopt);
        // The inner override found 1 when it was made, but the clear has made that value stale.
        // After setting 3 it must therefore leave the seam empty at its end, not bring back 1.
        inner.set(3);
        EXPECT_EQ(seam.value(), 3);
    }
    EXPECT_EQ(seam.value(), std::nullopt) << "neither the inner nor the outer override brings back a cleared value";
}

TEST(ScopedOverride, ATakenValueIsGoneForTheNextReader) {
    TestSeam<int> seam;
    const ScopedOverride once(seam, 7);
    // Unlike value(), take() empties the seam, even though the override is still in scope.
    EXPECT_EQ(seam.take(), 7);
    EXPECT_EQ(seam.take(), std::nullopt);
    EXPECT_EQ(seam.value(), std::nullopt);
}

}  // namespace
}  // namespace vedtest
