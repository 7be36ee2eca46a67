#pragma once
// A SQLite database as files: the database file and the companions SQLite keeps beside it
// (its write-ahead log "<path>-wal", the log's shared-memory index "<path>-shm" and a
// rollback journal "<path>-journal"). Whoever deletes a database or moves a damaged one
// aside does it here, so that no companion is left behind: a write-ahead log left beside a
// new database at the same path would be read as part of it.
//
// The database file goes first, its companions after it: a process that dies in between
// leaves companions without a database, and SQLite discards a log or journal it finds
// beside an empty database. Nothing here opens the database: connections to it must be
// closed first.
//
// Threads: any; each call works on the files alone.

#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Error.h"

namespace sqlite {

// "-wal", "-shm" and "-journal", in that order: the companions' suffixes.
const std::vector<std::string>& databaseCompanionSuffixes();
// "<path>-wal", "<path>-shm" and "<path>-journal", in that order.
std::vector<std::string> databaseCompanionPaths(const std::string& path);

// Removes the database file as FileManager::removeItemAtPath does (false with its error when
// it is missing or cannot be removed), then every companion that exists, whatever the file's
// removal answered. A companion that cannot be removed fails the call too (its error, unless
// the file's removal already gave one). An empty path removes nothing.
[[nodiscard]] bool removeDatabase(const std::string& path, foundation::Error* error = nullptr);

// Moves the database file and its companions to `destination`, as
// FileManager::moveItemWithCompanions does (false with its error when the file cannot be moved,
// something being at the destination included; nothing else moves then), so the moved
// database opens with the rows its log holds. Companions found at the destination without a
// database there are removed first; a companion that cannot follow its database is removed
// (SQLite would discard it beside the next database at `path`).
[[nodiscard]] bool moveDatabase(const std::string& path, const std::string& destination,
                                foundation::Error* error = nullptr);

// Moves a database SQLite cannot use out of the way with its companions, as
// FileManager::moveDamagedFileAside does ("<path>.corrupt", else "<path>.corrupt.2" ... where
// neither a file nor a companion is; never over an earlier copy), so that a new database can
// take its place while the old one stays, openable with the rows its log holds. Answers where it
// went; nothing, and the error, when it stays in place.
[[nodiscard]] std::optional<std::string> moveDatabaseAside(const std::string& path, foundation::Error* error = nullptr);

}  // namespace sqlite
