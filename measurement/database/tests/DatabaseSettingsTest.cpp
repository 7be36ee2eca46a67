/*
 * Checks that DAVDatabaseCurrentSettings() gives the default values while no provider is installed
 * and otherwise asks the provider on each read. Both tests begin with resetAll(), because an
 * installed provider outlives the test that set it.
 */
#include <gtest/gtest.h>

#include "measurement/database/DAVDatabaseSettings.h"
#include "platform/foundation/ResetRegistry.h"

namespace {

void expectDefaults(const DAVDatabaseSettings& settings) {
    EXPECT_EQ(settings.maxEventsStored, 100000);
    EXPECT_EQ(settings.maxQueueTime, 2419200);
    EXPECT_EQ(settings.databaseDeleteStaleBundlesInterval, 86400);
}

TEST(DAVDatabaseSettingsTest, DefaultsUntilAProviderIsInstalledAndAfterTheTestReset) {
    foundation::ResetRegistry::shared().resetAll();
    expectDefaults(DAVDatabaseCurrentSettings());

    int64_t served = 7;
    DAVDatabaseSetSettingsProvider([&served] { return DAVDatabaseSettings{served, 604800, 3600}; });
    EXPECT_EQ(DAVDatabaseCurrentSettings().maxEventsStored, 7);
    served = 8;  // asked on every read, not copied at installation
    const auto settings = DAVDatabaseCurrentSettings();
    EXPECT_EQ(settings.maxEventsStored, 8);
    EXPECT_EQ(settings.maxQueueTime, 604800);
    EXPECT_EQ(settings.databaseDeleteStaleBundlesInterval, 3600);

    DAVDatabaseSetSettingsProvider(nullptr);
    expectDefaults(DAVDatabaseCurrentSettings());

    // Installed just to be dropped: resetAll() must bring back the defaults as a null provider
    // does.
    DAVDatabaseSetSettingsProvider([] { return DAVDatabaseSettings{1, 1, 1}; });
    foundation::ResetRegistry::shared().resetAll();
    expectDefaults(DAVDatabaseCurrentSettings());
}

TEST(DAVDatabaseSettingsTest, AProviderMayInstallAnotherWhileItIsAsked) {
    foundation::ResetRegistry::shared().resetAll();
    DAVDatabaseSetSettingsProvider([] {
        DAVDatabaseSetSettingsProvider(nullptr);  // the accessor's lock is not held here
        return DAVDatabaseSettings{5, 5, 5};
    });
    // The provider uninstalls itself during this read, yet its own answer of 5 still counts; the
    // next read finds no provider.
    EXPECT_EQ(DAVDatabaseCurrentSettings().maxEventsStored, 5);
    expectDefaults(DAVDatabaseCurrentSettings());
}

}  // namespace
