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

    VZUAppEnvironmentUtil::setOverridesForTesting({.isAppExtension = true});
    EXPECT_TRUE(VZUAppEnvironmentUtil::isAppExtension());
    EXPECT_FALSE(VZUAppEnvironmentUtil::isFromAppStore());
    utilities::resetForTesting();
    EXPECT_FALSE(VZUAppEnvironmentUtil::isAppExtension());
}

TEST(AppEnvironmentUtil, SystemVersionIsThePlatformVersion) {
    auto info = foundation::ProcessInfo::processInfo();
    info->setOperatingSystemVersionForTesting(foundation::OperatingSystemVersion{12, 1, 0});
    EXPECT_EQ(VZUAppEnvironmentUtil::systemVersion(), "12.1");
    info->setOperatingSystemVersionForTesting(foundation::OperatingSystemVersion{15, 0, 2});
    EXPECT_EQ(VZUAppEnvironmentUtil::systemVersion(), "15.0.2");
    info->setOperatingSystemVersionForTesting(std::nullopt);
}

}  // namespace
