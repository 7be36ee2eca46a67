#pragma once
// The measurement database's tests: the database file of the test's app container, the
// `sqlite3` program to make and read files from outside, a persisted state whose day
// starts at a known midnight offset, the virtual clock, and the measurement probe run as a
// process of its own on the container.

#include <memory>
#include <string>
#include <vector>

#include "measurement/database/DAVAppMetadataTable.h"
#include "measurement/database/DAVBundleQueueTable.h"
#include "measurement/database/DAVDatabase.h"
#include "measurement/database/DAVEventAggregatesTable.h"
#include "measurement/database/DAVRawEventsTable.h"
#include "measurement/database/DAVUserAttributesTable.h"
#include "measurement/foundation/DAVFilePaths.h"
#include "measurement/foundation/DAVUserDefaults.h"
#include "measurement/foundation/tests/SqliteStoreFixture.h"
#include "testing/Patience.h"
#include "testing/Program.h"

namespace vedtest::measurement {

constexpr double kDay = 86400;  // seconds

class DatabaseFixture : public SqliteStoreFixture {
protected:
    static constexpr double kMidnightOffset = 3600;

    void SetUp() override {
        SqliteStoreFixture::SetUp();
        path_ = DAVFilePathForDatabaseName(kDAVDatabaseFileName);
        DAVUserDefaults::create("database.tests")
            ->setObject(foundation::Value(kMidnightOffset), kDAVPersistedConfigMidnightOffset);
        persistedConfig_ = DAVPersistedConfig::create("database.tests");
    }

    // Opened on the calling thread's queue: the main queue unless a test opens it on another.
    std::shared_ptr<DAVDatabase> openDatabase(std::shared_ptr<dispatch::Queue> queue = dispatch::Queue::main()) {
        return DAVDatabase::create(kDAVDatabaseFileName, persistedConfig_, std::move(queue));
    }
    // The `sqlite3` program on the database file.
    std::string sql(const std::string& statements) { return sqliteProgram(path_, statements); }
    // The probe with `arguments` on the test's container and bundle; its exit status.
    int probe(const std::vector<std::string>& arguments) {
        std::vector<std::string> command{VED_MEASUREMENT_PROBE};
        command.insert(command.end(), arguments.begin(), arguments.end());
        Program program(command, {{"VED_CONTAINER", containerPath()}, {"VED_BUNDLE", bundlePath()}}, "/dev/null",
                        temporaryPath() + "/probe.out", temporaryPath() + "/probe.err");
        return program.waitForExit(vedtest::kHangSeconds).value_or(-1);
    }

    std::shared_ptr<DAVPersistedConfig> persistedConfig_;
};

}  // namespace vedtest::measurement
