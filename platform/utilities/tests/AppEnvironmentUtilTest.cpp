#include <gtest/gtest.h>

#include "platform/utilities/AppEnvironmentUtil.h"
#include "platform/utilities/Testing.h"

namespace {

using utilities::VZUAppEnvironmentUtil;

TEST(AppEnvironmentUtil, RealAnswersAndTestOverrides) {
    utilities::resetForTesting();
    EXPECT_FALSE(VZUAppEnvironmentUtil::isAppExtension());
    EXPECT_FALSE(VZUAppEnvironmentUtil::isSimulator());
    EXPECT_FALSE(VZUAppEnvironmentUtil::isFromAppStore());
    EXPECT_FALSE(VZUAppEnvironmentUtil::systemVersion().empty());

    VZUAppEnvironmentUtil::setOverridesForTesting({.isAppExtension = true, .systemVersion = "12.1"});
    EXPECT_TRUE(VZUAppEnvironmentUtil::isAppExtension());
    EXPECT_FALSE(VZUAppEnvironmentUtil::isFromAppStore());
    EXPECT_EQ(VZUAppEnvironmentUtil::systemVersion(), "12.1");

    utilities::resetForTesting();
    EXPECT_FALSE(VZUAppEnvironmentUtil::isAppExtension());
}

}  // namespace
