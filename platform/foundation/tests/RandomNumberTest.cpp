/*
 * Exercises randomUniform through the range of its draws, the way ScopedRandomSource replaces the
 * generator behind it, and its behaviour across a fork. An installed source governs plain calls
 * until its scope ends, and nested scopes unwind to the one outside.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <set>

#include "platform/foundation/RandomNumber.h"

namespace vedtest {
namespace {

using foundation::randomUniform;

TEST(RandomNumberTest, DrawsStayBelowTheBoundAndCoverIt) {
    // Nothing lies below a bound of 0, yet the call must return 0 instead of failing.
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
        // The source still answers 5, which is too large here and must come back as 1, the
        // remainder of 5 by 4.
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

TEST(RandomNumberTest, AForkedChildDrawsWordsOfItsOwn) {
    (void)randomUniform(UINT32_MAX);  // the parent now holds words it has not used
    int pipe[2];
    ASSERT_EQ(::pipe(pipe), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    std::array<uint32_t, 4> draws{};
    if (child == 0) {
        for (auto& draw : draws) draw = randomUniform(UINT32_MAX);
        // Leaves without running the exit handlers inherited from the parent, and reports a short
        // write through the exit status.
        _exit(write(pipe[1], draws.data(), sizeof draws) == sizeof draws ? 0 : 1);
    }
    // With the parent's copy of the write end closed, the read below gets an end of file if the
    // child dies early.
    close(pipe[1]);
    std::array<uint32_t, 4> childDraws{};
    EXPECT_EQ(read(pipe[0], childDraws.data(), sizeof childDraws), ssize_t(sizeof childDraws));
    close(pipe[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    for (auto& draw : draws) draw = randomUniform(UINT32_MAX);
    EXPECT_NE(draws, childDraws);
}

}  // namespace
}  // namespace vedtest
