/*
 * Checks two values read from the current device: the identifier for the vendor and the system
 * version. The identifier test reads it repeatedly while disturbing what is on disk between the
 * reads, so a changed or kept value shows what it depends on.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/foundation/ProcessInfo.h"
#include "platform/uikit/UIDevice.h"
#include "testing/AppFixture.h"

namespace vedtest {
namespace {

using namespace ::uikit;

class UIDeviceTest : public vedtest::AppFixture {};

TEST_F(UIDeviceTest, TheVendorIdentifierOutlivesAReinstallAndAnUnreadableFileIsReplaced) {
    auto first = UIDevice::currentDevice()->identifierForVendor();
    ASSERT_TRUE(first);
    EXPECT_EQ(UIDevice::currentDevice()->identifierForVendor(), first);
    std::filesystem::remove_all(containerPath());
    EXPECT_EQ(UIDevice::currentDevice()->identifierForVendor(), first);

    // The suffix is joined to the container path without a separator, so the file lies beside the
    // container directory and the removal above leaves it alone.
    std::ofstream(containerPath() + ".identifierForVendor") << "not a uuid";
    auto replaced = UIDevice::currentDevice()->identifierForVendor();
    ASSERT_TRUE(replaced);
    EXPECT_NE(replaced, first);
    EXPECT_EQ(UIDevice::currentDevice()->identifierForVendor(), replaced);
}

TEST_F(UIDeviceTest, TheSystemVersionIsThePlatformVersion) {
    // The override holds for as long as this object lives, so it must stay a named local.
    const foundation::ScopedOverride version(foundation::ProcessInfo::operatingSystemVersionForTesting(),
                                             foundation::OperatingSystemVersion{15, 2, 1});
    EXPECT_EQ(UIDevice::currentDevice()->systemVersion(), "15.2.1");
}

}  // namespace
}  // namespace vedtest
