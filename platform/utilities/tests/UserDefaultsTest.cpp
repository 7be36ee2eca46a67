/*
 * Writes values through the defaults object of utilities and reads them back both there and
 * through foundation's standard defaults, which shows that the two share one store. The first read
 * expects no "token", so the test relies on the clean defaults the fixture sets up.
 */
#include <gtest/gtest.h>

#include "platform/foundation/UserDefaults.h"
#include "platform/utilities/UserDefaults.h"
#include "testing/AppFixture.h"

namespace {

using VZUUserDefaultsTest = vedtest::AppFixture;

TEST_F(VZUUserDefaultsTest, ReadsAndWritesTheStandardDefaults) {
    auto defaults = utilities::VZUUserDefaults::standardUserDefaults();
    EXPECT_EQ(defaults, utilities::VZUUserDefaults::standardUserDefaults());
    EXPECT_EQ(defaults->stringForKey("token"), std::nullopt);
    defaults->setObject(foundation::Value("abc"), "token");
    EXPECT_EQ(defaults->stringForKey("token"), "abc");
    EXPECT_EQ(foundation::UserDefaults::standardUserDefaults()->stringForKey("token"), "abc");
    defaults->setObject(foundation::Value(5), "token");
    EXPECT_EQ(defaults->stringForKey("token"), std::nullopt);  // not a string
    EXPECT_EQ(defaults->objectForKey("token"), foundation::Value(5));
    // Storing a null Value removes the key: both objects then answer nullopt, not a Value holding
    // null.
    defaults->setObject(foundation::Value(), "token");
    EXPECT_EQ(foundation::UserDefaults::standardUserDefaults()->objectForKey("token"), std::nullopt);
    EXPECT_EQ(defaults->objectForKey("token"), std::nullopt);

    defaults->setBool(true, "flag");
    ASSERT_TRUE(defaults->synchronize());
    EXPECT_EQ(foundation::UserDefaults::standardUserDefaults()->objectForKey("flag"), foundation::Value(true));
}

}  // namespace
