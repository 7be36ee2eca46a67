// Takes arbitrary bytes as a database, its write-ahead log and the log's index, as a killed
// writer or a copy leaves them (testing/FuzzedDatabaseFiles.h), counts the log's committed
// frames before a connection opens, then opens it, reads, and asks how many SQLite dropped.
// Nothing may crash.

#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "platform/sqlite/Library.h"
#include "platform/sqlite/LogRecovery.h"
#include "testing/FuzzedDatabaseFiles.h"
#include "testing/TemporaryFolder.h"

namespace {

std::optional<vedtest::TemporaryFolder> folder;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    folder.emplace("ved-log-recovery-fuzzer", vedtest::Medium::memory);
    sqlite::prepareLibrary();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = folder->path() + "/fuzzed.sqlite";
    vedtest::writeFuzzedDatabaseFiles(data, size, path);
    const sqlite::LogRecoveryCheck check(path);
    sqlite3* connection = nullptr;
    if (sqlite3_open_v2(path.c_str(), &connection, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        (void)sqlite3_exec(connection, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
        (void)check.droppedFrames(connection);
    }
    sqlite3_close(connection);
    return 0;
}
