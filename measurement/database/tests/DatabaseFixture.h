#pragma once
// The measurement database's tests: the database file of the test's app container, the
// `sqlite3` program to make and read files from outside, a persisted state whose day
// starts at a known midnight offset, and the virtual clock.

#include <memory>
#include <string>

#include "measurement/database/DAVDatabase.h"
#include "measurement/foundation/DAVFilePaths.h"
#include "measurement/foundation/DAVUserDefaults.h"
#include "measurement/foundation/tests/SqliteStoreFixture.h"

namespace vedtest::measurement {

class DatabaseFixture : public SqliteStoreFixture {
protected:
    static constexpr double kMidnightOffset = 3600;

    void SetUp() override {
        SqliteStoreFixture::SetUp();
        path_ = DAVFilePathForDatabaseName(kDAVDatabaseFileName);
        DAVUserDefaults::create("database.tests")->setObject(foundation::Value(kMidnightOffset),
                                                           kDAVPersistedConfigMidnightOffset);
        persistedConfig_ = DAVPersistedConfig::create("database.tests");
    }

    std::shared_ptr<DAVDatabase> openDatabase() { return DAVDatabase::create(kDAVDatabaseFileName, persistedConfig_); }
    // The `sqlite3` program on the database file.
    std::string sql(const std::string& statements) { return sqliteProgram(path_, statements); }

    std::shared_ptr<DAVPersistedConfig> persistedConfig_;
};

}  // namespace vedtest::measurement
