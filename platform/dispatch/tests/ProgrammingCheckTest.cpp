/*
 * Checks that a failing programming check aborts with its message and that a passing one never
 * evaluates the message expression.
 */
#include "platform/dispatch/ProgrammingCheck.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ProgrammingCheckDeathTest, AFailingCheckAbortsWithItsTextAndAHoldingOneBuildsNoText) {
    if (!VED_PROGRAMMING_CHECKS_ENABLED) GTEST_SKIP() << "checks run only in debug and sanitizer builds";
    int textsBuilt = 0;
    auto text = [&] {
        ++textsBuilt;
        return std::string("never shown");
    };
    VED_PROGRAMMING_CHECK(textsBuilt == 0, text());
    EXPECT_EQ(textsBuilt, 0);
    // The counter is still 0, so this condition is false and the child process aborts.
    EXPECT_DEATH(VED_PROGRAMMING_CHECK(textsBuilt > 0, "Invalid buffer size " + std::to_string(7)),
                 "Invalid buffer size 7");
}

}  // namespace
