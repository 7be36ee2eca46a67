// Opens arbitrary bytes as the measurement database file, with the write-ahead log beside it
// when the input holds one (testing/FuzzedDatabaseFiles.h), and reads what a store that
// opened finds in it: the schema, every table's columns, its rows and counts. Nothing may
// crash; a file that does not open as a database either gives no store or is replaced by
// an empty, sound one.

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "measurement/foundation/DAVSqliteStore.h"
#include "measurement/foundation/fuzz/Check.h"
#include "measurement/foundation/fuzz/ScratchContainer.h"
#include "platform/foundation/ReadAgain.h"
#include "testing/FuzzedDatabaseFiles.h"

using measurementfuzz::check;

namespace {

std::string folder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // The fuzzed file lives beside the container, in its folder.
    folder = measurementfuzz::useScratchContainer("sqlite-store-fuzzer");
    // Failing reads by the thousand: the wait before a read's last try would only slow the search.
    static foundation::ScopedOverride noWait(foundation::readAgainWaitForTesting(), std::chrono::milliseconds(0));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = folder + "/fuzzed.sql";
    vedtest::writeFuzzedDatabaseFiles(data, size, path);
    if (auto store = DAVSqliteStore::create(path)) {
        auto tables = store->recordsForQuery("SELECT name FROM sqlite_master WHERE type = 'table'", {}, nullptr);
        for (const auto& row : tables.value_or(std::vector<foundation::Dictionary>{})) {
            auto name = row.find("name");
            if (name == row.end() || !name->second.string()) continue;
            // Quoted, as a hostile file names its tables as it likes.
            std::string quoted = "\"";
            for (char c : *name->second.string()) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
            quoted += "\"";
            (void)store->columnsForTableWithName(quoted, nullptr);
            (void)store->columnInfoForTableWithName(quoted, nullptr);
            (void)store->rowCountForTableWithName(quoted, nullptr);
            (void)store->recordsForQuery("SELECT * FROM " + quoted + " LIMIT 50", {}, nullptr);
        }
        check(store->sqliteHandle() != nullptr, "an opened store stays open");
    }
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path + suffix);
    measurementfuzz::waitForReports();
    return 0;
}
