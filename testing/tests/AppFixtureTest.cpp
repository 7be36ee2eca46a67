#include <gtest/gtest.h>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UserDefaults.h"
#include "testing/AppFixture.h"

using namespace foundation;

namespace {

class AppFixtureTest : public vedtest::AppFixture {};

TEST_F(AppFixtureTest, GivesAFreshContainerBundleAndVirtualClock) {
    EXPECT_EQ(Container::rootPath(), containerPath());
    EXPECT_EQ(FileManager::contentsOfDirectoryAtPath(bundlePath()), std::vector<std::string>{});
    EXPECT_EQ(Bundle::mainBundle()->bundlePath(), bundlePath());
    EXPECT_EQ(Clock::current(), sharedClock());
    const double start = Date::now().timeIntervalSince1970();
    clock().advance(90);
    EXPECT_EQ(Date::now().timeIntervalSince1970(), start + 90);
    EXPECT_EQ(UserDefaults::standardUserDefaults()->dictionaryRepresentation(), Dictionary{});
}

TEST_F(AppFixtureTest, InfoPlistAndResourcesReachTheMainBundleAndDefaults) {
    UserDefaults::standardUserDefaults()->setObject(Value(1), "before");
    writeInfoPlist({{"CFBundleIdentifier", Value("com.example.fixture")}});
    EXPECT_EQ(Bundle::mainBundle()->bundleIdentifier(), "com.example.fixture");
    UserDefaults::standardUserDefaults()->setObject(Value(2), "after");
    EXPECT_TRUE(FileManager::fileExistsAtPath(Container::preferencesPath() + "/com.example.fixture.plist"));
    EXPECT_EQ(Bundle::mainBundle()->pathForResource("data", "json"), std::nullopt);
    std::string resource = writeResource("data.json", "{}");
    EXPECT_EQ(Bundle::mainBundle()->pathForResource("data", "json"), resource);
}

// Drives one fixture's set-up and tear-down by hand to see what it leaves behind.
class FixtureProbe : public vedtest::AppFixture {
public:
    using AppFixture::containerPath;
    using AppFixture::SetUp;
    using AppFixture::TearDown;
    using AppFixture::temporaryPath;
    void TestBody() override {}
};

TEST(AppFixtureLifecycle, TearDownRemovesTheFilesAndRestoresTheClock) {
    auto clockBefore = Clock::current();
    std::string temporary, container;
    {
        FixtureProbe probe;
        probe.SetUp();
        temporary = probe.temporaryPath();
        container = probe.containerPath();
        UserDefaults::standardUserDefaults()->setObject(Value("v"), "k");
        EXPECT_TRUE(Clock::current()->isVirtual());
        probe.TearDown();
    }
    EXPECT_FALSE(FileManager::fileExistsAtPath(temporary));
    EXPECT_EQ(Clock::current(), clockBefore);
    EXPECT_NE(Container::keychainPath(), container + ".keychain");
}

}  // namespace
