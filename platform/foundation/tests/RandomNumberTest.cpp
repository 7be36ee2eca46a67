#include <gtest/gtest.h>

#include <set>

#include "platform/foundation/RandomNumber.h"

namespace vedtest {
namespace {

using foundation::randomUniform;

TEST(RandomNumberTest, DrawsStayBelowTheBoundAndCoverIt) {
    EXPECT_EQ(randomUniform(0), 0u);
    EXPECT_EQ(randomUniform(1), 0u);
    std::set<uint32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        uint32_t draw = randomUniform(7);
        ASSERT_LT(draw, 7u);
        seen.insert(draw);
    }
    EXPECT_EQ(seen.size(), 7u);
    EXPECT_LT(randomUniform(UINT32_MAX), UINT32_MAX);
}

TEST(RandomNumberTest, AnInstalledSourceAnswersUntilItsScopeEnds) {
    {
        foundation::ScopedRandomSource outer([](uint32_t) { return 5u; });
        EXPECT_EQ(randomUniform(10), 5u);
        EXPECT_EQ(randomUniform(4), 1u) << "reduced below the bound";
        {
            foundation::ScopedRandomSource inner([](uint32_t bound) { return bound - 1; });
            EXPECT_EQ(randomUniform(10), 9u);
        }
        EXPECT_EQ(randomUniform(10), 5u);
    }
    std::set<uint32_t> seen;
    for (int i = 0; i < 200; ++i) seen.insert(randomUniform(1000));
    EXPECT_GT(seen.size(), 100u) << "the secure generator again";
}

}  // namespace
}  // namespace vedtest
