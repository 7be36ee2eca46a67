/*
 * Checks what a test built on AppFixture starts with and what it leaves behind. The first tests
 * use a fixture that gtest sets up, and look at the container, the main bundle, the virtual clock
 * and the user defaults. The lifecycle test calls a probe's set-up and tear-down itself, so that
 * it can look at the process afterwards. The last test runs this same binary again for the
 * aborting death test, with both temporary locations redirected, and expects to find them empty.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/UserDefaults.h"
#include "testing/AppFixture.h"
#include "testing/Program.h"
#include "testing/TemporaryFolder.h"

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
    // Exact equality holds because the virtual clock moves only by advance(): the 90 seconds are
    // the whole difference, with no real time added.
    EXPECT_EQ(Date::now().timeIntervalSince1970(), start + 90);
    EXPECT_EQ(UserDefaults::standardUserDefaults()->dictionaryRepresentationForTesting(), Dictionary{});
}

TEST_F(AppFixtureTest, InfoPlistAndResourcesReachTheMainBundleAndDefaults) {
    UserDefaults::standardUserDefaults()->setObject(Value(1), "before");
    writeInfoPlist({{"CFBundleIdentifier", Value("com.example.fixture")}});
    EXPECT_EQ(Bundle::mainBundle()->bundleIdentifier(), "com.example.fixture");
    UserDefaults::standardUserDefaults()->setObject(Value(2), "after");
    EXPECT_TRUE(FileManager::fileExistsAtPath(Container::preferencesPath() + "/com.example.fixture.plist"));
    // Looked up once before the file exists, so the lookup after writeResource() also shows that
    // an earlier miss is not remembered.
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
    // Pure virtual in testing::Test, so a probe can't be created without it; gtest never runs it
    // here.
    void TestBody() override {}
};

TEST(AppFixtureLifecycle, TearDownRemovesTheFilesAndRestoresTheClock) {
    auto clockBefore = Clock::current();
    std::string temporary, container;
    {
        // The probe is destroyed at the end of this block, before the checks; the paths are copied
        // out because they are needed after that.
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

// A death test's child is the test program started again, from main, for that one test: it makes the fixture's
// folders and aborts, and nothing removes them. The program's own folder, which holds every temporary folder of
// the program and of the programs it starts, goes when the program ends.
class AppFixtureDeathTest : public vedtest::AppFixture {};

TEST_F(AppFixtureDeathTest, AChildThatAbortsLeavesItsFoldersInTheProgramsOwn) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(std::abort(), "");
}

TEST(TestProgramFolders, NothingIsLeftInTheTemporaryDirectoriesOnceTheProgramHasEnded) {
    const vedtest::TemporaryFolder disk("leftovers"), memory("leftovers", vedtest::Medium::memory);
    {
        vedtest::Program program(
            {std::filesystem::read_symlink("/proc/self/exe").string(),
             "--gtest_filter=AppFixtureDeathTest.AChildThatAbortsLeavesItsFoldersInTheProgramsOwn"},
            {{"TMPDIR", disk.path()}, {vedtest::kMemoryFolderVariable, memory.path()}}, "/dev/null", "/dev/null",
            "/dev/null");
        // Exit code 0 means the death test passed in the child, so its own child did abort;
        // without this, empty folders would prove nothing.
        ASSERT_EQ(program.waitForExit(vedtest::kHangSeconds), 0);
    }
    for (const auto& folder : {disk.path(), memory.path()}) {
        EXPECT_TRUE(std::filesystem::is_empty(folder)) << folder;
    }
}

}  // namespace
