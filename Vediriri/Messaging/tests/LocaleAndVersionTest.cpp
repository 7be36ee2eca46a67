// The library version and the locale cloud messaging names to instance ID.

#include <gtest/gtest.h>

#include "Vediriri/Messaging/VEDMessagingLocale.h"
#include "Vediriri/Messaging/VEDMessagingVersion.h"
#include "Vediriri/Messaging/tests/MessagingFixture.h"
#include "platform/foundation/Locale.h"

namespace vedtest::messaging {
namespace {

using LocaleTest = MessagingFixture;

// The string and the three numbers are checked separately, so a version change has to be made to
// all of them and to this test.
TEST(VersionTest, TheLibraryVersionAndItsNumbers) {
    EXPECT_EQ(VEDMessagingCurrentLibraryVersion(), "4.1.1");
    EXPECT_EQ(VEDMessagingCurrentLibraryVersionMajor(), 4);
    EXPECT_EQ(VEDMessagingCurrentLibraryVersionMinor(), 1);
    EXPECT_EQ(VEDMessagingCurrentLibraryVersionPatch(), 1);
    EXPECT_FALSE(VEDMessagingCurrentLibraryVersionIsBeta());
}

TEST_F(LocaleTest, PreferredLanguagesPickARowOfTheTableOrEnglish) {
    const auto candidates = VEDMessagingLocale::vediririLocales();
    // Fixes the number of locales over all rows, so adding or removing one has to be matched here.
    EXPECT_EQ(candidates.size(), 189u);
    EXPECT_NE(std::find(candidates.begin(), candidates.end(), "ms_MY"), candidates.end());
    EXPECT_NE(std::find(candidates.begin(), candidates.end(), "mt_MT"), candidates.end());
    // The German row is found by its position, 36; a row inserted before it would make this read
    // another language.
    const auto german = VEDMessagingLocale::vediririlocalesMap()[36].second;

    // Any locale of the German row is accepted for "de-CH", so the order within the row may
    // change.
    foundation::ScopedOverride preferred(foundation::Locale::preferredLanguagesForTesting(), {"de-CH"});
    const std::string swiss = VEDMessagingLocale::currentLocale();
    EXPECT_NE(std::find(german.begin(), german.end(), swiss), german.end()) << swiss;
    // "sw" finds no row, so the result falls back to "en".
    preferred.set({"sw"});
    EXPECT_EQ(VEDMessagingLocale::currentLocale(), "en");
}

}  // namespace
}  // namespace vedtest::messaging
