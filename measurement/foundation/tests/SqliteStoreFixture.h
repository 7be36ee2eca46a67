#pragma once
// The SQLite store's tests: a store on a file in the test's temporary folder, the
// `sqlite3` program to look at files from outside, and the error texts.

#include <sqlite3.h>

#include <memory>
#include <string>

#include "measurement/foundation/DAVError.h"
#include "measurement/foundation/DAVSqliteStore.h"
#include "measurement/foundation/tests/MeasurementFixture.h"
#include "testing/Patience.h"
#include "testing/Program.h"

namespace vedtest::measurement {

class SqliteStoreFixture : public MeasurementFixture {
protected:
    void SetUp() override {
        MeasurementFixture::SetUp();
        path_ = temporaryPath() + "/databases/store.sql";
    }

    std::shared_ptr<DAVSqliteStore> open() { return DAVSqliteStore::create(path_); }

    // Runs SQL through the `sqlite3` program on a file and answers its output.
    std::string sqliteProgram(const std::string& file, const std::string& sql) {
        const std::string output = temporaryPath() + "/sqlite3.out";
        Program program({"/usr/bin/sqlite3", "-batch", file, sql}, {}, "/dev/null", output, output);
        EXPECT_EQ(program.waitForExit(vedtest::kHangSeconds), 0) << contentsOf(output);
        return contentsOf(output);
    }

    static std::string description(const foundation::Error& error) {
        const foundation::Value* text = error.userInfo.count(foundation::NSLocalizedDescriptionKey)
                                            ? &error.userInfo.at(foundation::NSLocalizedDescriptionKey)
                                            : nullptr;
        return text ? text->stringOr() : std::string();
    }
    static std::string monitorContext(const foundation::Error& error) {
        auto context = error.userInfo.find(kDAVMonitorContextKey);
        return context == error.userInfo.end() ? std::string() : context->second.stringOr();
    }
    // The statements of the connection that are prepared and not finalized.
    static int liveStatements(sqlite3* handle) {
        int count = 0;
        for (sqlite3_stmt* statement = sqlite3_next_stmt(handle, nullptr); statement;
             statement = sqlite3_next_stmt(handle, statement)) {
            ++count;
        }
        return count;
    }

    std::string path_;
};

}  // namespace vedtest::measurement
