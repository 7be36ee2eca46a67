/*
 * Checks that two random fills succeed and differ, and that a forced failure returns its status,
 * sets errno and leaves the buffer alone.
 */
#include <gtest/gtest.h>

#include <array>
#include <cerrno>

#include "platform/security/SecRandom.h"

namespace vedtest {
namespace {

TEST(SecRandomTest, FillsTheBufferOrFailsLeavingItUntouched) {
    std::array<uint8_t, 32> first{}, second{};
    EXPECT_EQ(security::SecRandomCopyBytes(security::kSecRandomDefault, first.size(), first.data()),
              security::errSecSuccess);
    EXPECT_EQ(security::SecRandomCopyBytes(security::kSecRandomDefault, second.size(), second.data()),
              security::errSecSuccess);
    // Both arrays start zeroed, so fills that write nothing would fail here too.
    EXPECT_NE(first, second);

    std::array<uint8_t, 8> untouched;
    // A nonzero pattern also shows up a failing call that zeroes the buffer.
    untouched.fill(7);
    {
        const foundation::ScopedOverride failure(security::randomFailureForTesting(), -25291);
        // Cleared so that the EIO below can only come from this call.
        errno = 0;
        EXPECT_EQ(security::SecRandomCopyBytes(security::kSecRandomDefault, untouched.size(), untouched.data()),
                  -25291);
        EXPECT_EQ(errno, EIO);
        EXPECT_EQ(untouched, (std::array<uint8_t, 8>{7, 7, 7, 7, 7, 7, 7, 7}));
    }
    EXPECT_EQ(security::SecRandomCopyBytes(security::kSecRandomDefault, untouched.size(), untouched.data()),
              security::errSecSuccess);
}

}  // namespace
}  // namespace vedtest
