/*
 * Checks where the container and its folders lie, that asking for a folder's path also creates the
 * folder, and how the root is chosen from the environment. The first two tests delete the
 * fixture's container on the way. The last one needs no fixture, since it sets the environment
 * variables itself and compares only paths.
 */
#include <gtest/gtest.h>

#include "platform/foundation/Container.h"
#include "platform/foundation/FileManager.h"
#include "testing/AppFixture.h"
#include "testing/ScopedEnvironment.h"

using namespace foundation;

namespace {

class ContainerTest : public vedtest::AppFixture {};

TEST_F(ContainerTest, FoldersAreMadeOnDemandEvenAfterTheContainerIsDeleted) {
    // The second round starts with the container gone, so a path function that made its folder on
    // the first call alone would fail here.
    for (int round = 0; round < 2; ++round) {
        const std::pair<std::string, std::string> folders[] = {
            {Container::documentsPath(), "/Documents"},
            {Container::libraryPath(), "/Library"},
            {Container::applicationSupportPath(), "/Library/Application Support"},
            {Container::cachesPath(), "/Library/Caches"},
            {Container::preferencesPath(), "/Library/Preferences"},
            {Container::temporaryPath(), "/tmp"},
        };
        for (const auto& [path, relative] : folders) {
            EXPECT_EQ(path, containerPath() + relative);
            bool isDirectory = false;
            EXPECT_TRUE(FileManager::fileExistsAtPath(path, &isDirectory) && isDirectory) << relative;
        }
        ASSERT_TRUE(FileManager::removeItemAtPath(containerPath()));  // a reinstall
    }
    EXPECT_EQ(NSHomeDirectoryForTesting(), containerPath());
    // This path ends in a slash, which the one from Container::temporaryPath() does not.
    EXPECT_EQ(NSTemporaryDirectory(), containerPath() + "/tmp/");
}

TEST_F(ContainerTest, KeychainLivesBesideTheContainerAndSurvivesItsDeletion) {
    const std::string keychain = Container::keychainPath();
    EXPECT_EQ(keychain, containerPath() + ".keychain");
    ASSERT_TRUE(FileManager::writeAtomically(keychain, "items"));
    // The keychain's path is the root's path plus a suffix, so it is a sibling of the root and not
    // a child that would go with it.
    ASSERT_TRUE(FileManager::removeItemAtPath(Container::rootPath()));
    EXPECT_TRUE(FileManager::fileExistsAtPath(keychain));
}

TEST(ContainerRoot, ComesFromTheEnvironmentWithAPerUserDefault) {
    struct Case {
        std::optional<std::string> container, dataHome, home;
        std::string expected;
    };
    // The trailing slash of "/srv/app/" has to go, or the suffix would give "/srv/app/.keychain",
    // inside the container. An empty VED_CONTAINER counts as unset, so the second case falls back
    // to XDG_DATA_HOME.
    const Case cases[] = {
        {"/srv/app/", "/xdg", "/home/u", "/srv/app"},
        {"", "/xdg", "/home/u", "/xdg/vediriri/container"},
        {std::nullopt, std::nullopt, "/home/u", "/home/u/.local/share/vediriri/container"},
    };
    for (const auto& c : cases) {
        vedtest::ScopedEnvironment environment;
        environment.set("VED_CONTAINER", c.container);
        environment.set("XDG_DATA_HOME", c.dataHome);
        environment.set("HOME", c.home);
        EXPECT_EQ(Container::keychainPath(), c.expected + ".keychain");
    }
    const ScopedOverride root(Container::rootForTesting(), "/tmp/override");
    EXPECT_EQ(Container::keychainPath(), "/tmp/override.keychain");
}

}  // namespace
