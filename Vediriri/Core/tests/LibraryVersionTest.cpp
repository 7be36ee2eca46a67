/*
 * Runs a table of version texts through VEDLibraryVersion::parse and checks that the text, the
 * four numbers and the beta flag match the row.
 */
#include <gtest/gtest.h>

#include "Vediriri/Core/VEDLibraryVersion.h"

namespace {

TEST(LibraryVersion, ReadsReleaseAndBetaTextsAndKeepsZerosForOtherShapes) {
    struct Case {
        const char* text;
        int32_t major, minor, patch, beta;
    };
    const Case cases[] = {
        {"4.2.2", 4, 2, 2, 0},
        {"10.0.3-beta12", 10, 0, 3, 12},
        {"4.1.0-beta", 4, 1, 0, 0},         // no beta number: not a beta
        {"4.1.1-beta2-beta3", 4, 1, 1, 0},  // the beta mark twice: the patch number only
        {"4.2", 0, 0, 0, 0},
        {"4.2.2.1", 0, 0, 0, 0},
        {"x.7y.z", 0, 7, 0, 0},
        {"", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto version = VEDLibraryVersion::parse(c.text);
        EXPECT_EQ(version.text, c.text);
        EXPECT_EQ(version.major, c.major);
        EXPECT_EQ(version.minor, c.minor);
        EXPECT_EQ(version.patch, c.patch);
        EXPECT_EQ(version.beta, c.beta);
        EXPECT_EQ(version.isBeta(), c.beta > 0);
    }
}

}  // namespace
