#pragma once
// The remote settings the database obeys, read through one process-wide accessor:
// - maxEventsStored: raw events kept before the oldest are deleted;
// - maxQueueTime: seconds a queued bundle may wait before it counts as stale;
// - databaseDeleteStaleBundlesInterval: seconds between two stale-data passes.
// The engine installs a provider reading its remote configuration; until one is installed
// (and after the test reset) the defaults answer. Tests install their own values.
//
// Threads: any. The provider is called on the reader's thread, outside the accessor's
// lock, so it may itself take locks; installing a provider while another thread reads
// gives that reader the old or the new provider, never a torn one.

#include <cstdint>
#include <functional>

struct DAVDatabaseSettings {
    int64_t maxEventsStored = 100000;
    int64_t maxQueueTime = 2419200;                      // 28 days
    int64_t databaseDeleteStaleBundlesInterval = 86400;  // 1 day
};

using DAVDatabaseSettingsProvider = std::function<DAVDatabaseSettings()>;

// Installs the provider; an empty one restores the defaults.
void DAVDatabaseSetSettingsProvider(DAVDatabaseSettingsProvider provider);

// The provider's answer, or the defaults when none is installed.
DAVDatabaseSettings DAVDatabaseCurrentSettings();

namespace measurement_database {
// Test-only: removes the installed provider. Registered with foundation::ResetRegistry.
void resetForTesting();
}  // namespace measurement_database
