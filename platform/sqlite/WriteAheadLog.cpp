/*
 * Turns write-ahead logging on for a connection and, on request, empties the log into the
 * database. Nothing is remembered between calls: the settings live in the connection and its file.
 */
#include "platform/sqlite/WriteAheadLog.h"

#include <sqlite3.h>

#include <cstring>
#include <string>

namespace sqlite {

bool useWriteAheadLog(sqlite3* connection) {
    if (!connection) return false;
    sqlite3_stmt* statement = nullptr;
    bool logging = false;
    // The pragma answers the mode in force, which stays the old one when the log cannot be used.
    if (sqlite3_prepare_v2(connection, "PRAGMA journal_mode = WAL", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW) {
        // SQLite owns this text until the statement is finalized, so it is compared first; null
        // counts as no log.
        const auto* mode = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        logging = mode && std::strcmp(mode, "wal") == 0;
    }
    sqlite3_finalize(statement);
    // Leaving here keeps the synchronous setting of a database still on its old journal.
    if (!logging) return false;
    const std::string settings =
        "PRAGMA synchronous = NORMAL; PRAGMA journal_size_limit = " + std::to_string(kWriteAheadLogSizeLimit) + ";";
    if (sqlite3_exec(connection, settings.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    return sqlite3_wal_autocheckpoint(connection, kWriteAheadLogCheckpointPages) == SQLITE_OK;
}

int checkpoint(sqlite3* connection) {
    if (!connection) return SQLITE_MISUSE;
    return sqlite3_wal_checkpoint_v2(connection, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
}

}  // namespace sqlite
