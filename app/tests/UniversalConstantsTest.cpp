/*
 * Checks the app's shared colours and the two styling helpers, one for buttons and one for round
 * images. Each styling test builds a view, passes it to the helper and reads the result back from
 * the view and its layer, so no window or running app is involved.
 */
#include <gtest/gtest.h>

#include "app/UniversalConstants.h"

namespace {

// Dividing by 255.0 keeps the fraction; an integer division would turn each component below 255
// into 0.
uikit::UIColor rgb(int red, int green, int blue) {
    return uikit::UIColor::colorWithRed(red / 255.0, green / 255.0, blue / 255.0, 1.0);
}

TEST(UniversalConstants, ThePaletteFromWholeComponents) {
    EXPECT_EQ(UniversalConstants::inactiveColor().description(), "#ADADAD");
    EXPECT_EQ(UniversalConstants::darkBlueColor().description(), "#2A283E");
    EXPECT_EQ(UniversalConstants::agentYellowColor().description(), "#F2A03C");
    EXPECT_EQ(UniversalConstants::verifiedGreen(), rgb(88, 176, 93));
}

TEST(UniversalConstants, ButtonColoursByExactTitle) {
    struct Case {
        std::optional<std::string> title;
        uikit::UIColor background;
    };
    const auto& yellow = UniversalConstants::agentYellowColor();
    const auto& blue = UniversalConstants::darkBlueColor();
    // Three exact titles give yellow and the rest fall back to blue. The lower-case "ssn
    // verification" shows that case counts, and the last entry covers a button without a title.
    for (const auto& c : std::vector<Case>{{"SSN Verification", yellow},
                                           {"DOB Verification", yellow},
                                           {"Address Verification", yellow},
                                           {"Outbound Call", blue},
                                           {"Fraud Notification", blue},
                                           {"ssn verification", blue},
                                           {"Reset", blue},
                                           {std::nullopt, blue}}) {
        SCOPED_TRACE(c.title.value_or("(no title)"));
        uikit::UIButton button;
        button.setTitle(c.title, uikit::UIControlStateNormal);
        // Both switches are turned off before styling, so a helper that turned either on would be
        // caught below.
        button.setEnabled(false);
        button.setUserInteractionEnabled(false);
        setCustomAttributes(button);
        EXPECT_EQ(button.backgroundColor(), c.background);
        EXPECT_EQ(button.titleColorForState(uikit::UIControlStateNormal), uikit::UIColor::whiteColor());
        EXPECT_EQ(button.layer().cornerRadius(), 15.0);
        EXPECT_TRUE(button.layer().masksToBoundsForTesting());
        EXPECT_FALSE(button.isEnabled()) << "the style leaves the enabled state alone";
        EXPECT_FALSE(button.isUserInteractionEnabled());
    }
}

TEST(UniversalConstants, ACircularImageUsesTheWidthOver2Point1) {
    uikit::UIImageView image(uikit::CGRect(0, 0, 100, 100));
    setCircularImage(image);
    // 100 / 2.1 = 47.619, slightly less than the 50 that would make a full circle.
    EXPECT_NEAR(image.layer().cornerRadius(), 47.619, 0.001);
    EXPECT_TRUE(image.layer().masksToBoundsForTesting());
}

}  // namespace
