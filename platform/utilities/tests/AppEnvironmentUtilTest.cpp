/*
 * Checks the environment answers a test process gets, with and without overrides, and how the
 * system version is written. The overrides are process-wide, so the first test begins with a
 * reset.
 */
#include <gtest/gtest.h>

#include "platform/foundation/ProcessInfo.h"
#include "platform/utilities/AppEnvironmentUtil.h"
#include "platform/utilities/Testing.h"

namespace {

using utilities::VZUAppEnvironmentUtil;

TEST(AppEnvironmentUtil, RealAnswersAndTestOverrides) {
    utilities::resetForTesting();
    EXPECT_FALSE(VZUAppEnvironmentUtil::isAppExtension());
    EXPECT_FALSE(VZUAppEnvironmentUtil::isSimulator());
    EXPECT_FALSE(VZUAppEnvironmentUtil::isFromAppStore());

    {
        const foundation::ScopedOverride overrides(VZUAppEnvironmentUtil::overridesForTesting(),
                                                   {.isAppExtension = true});
        EXPECT_TRUE(VZUAppEnvironmentUtil::isAppExtension());
        EXPECT_FALSE(VZUAppEnvironmentUtil::isFromAppStore());
        // Resets while the scoped override is still alive: its value must vanish at once, and its
        // later end must not bring an older one back.
        utilities::resetForTesting();
        EXPECT_FALSE(VZUAppEnvironmentUtil::isAppExtension());
    }
    EXPECT_FALSE(VZUAppEnvironmentUtil::isAppExtension()) << "an override ended after the reset puts nothing back";
}

TEST(AppEnvironmentUtil, SystemVersionIsThePlatformVersion) {
    foundation::ScopedOverride version(foundation::ProcessInfo::operatingSystemVersionForTesting(),
                                       foundation::OperatingSystemVersion{12, 1, 0});
    // A patch number of zero is left out, so {12, 1, 0} gives "12.1", while a zero minor number
    // stays: {15, 0, 2} gives "15.0.2".
    EXPECT_EQ(VZUAppEnvironmentUtil::systemVersion(), "12.1");
    version.set({15, 0, 2});
    EXPECT_EQ(VZUAppEnvironmentUtil::systemVersion(), "15.0.2");
}

}  // namespace
