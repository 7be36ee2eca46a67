#pragma once
// What SQLite refuses in a database file's own header, told apart from what keeps a process
// from a sound file. Storage damage can change one field of the header so that SQLite, which
// reads every other byte as before, will not use the file for good:
// - a schema format above those it knows (bytes 44 to 47 above 4): every statement fails with
//   "unsupported file format";
// - a read version above those it knows (byte 19 above 2): it answers SQLITE_NOTADB, as it does
//   for bytes that are no database at all (which stay damage, the store's own verdict);
// - a write version above those it knows (byte 18 above 2): it reads the file but opens it
//   read-only, so every write fails.
// A file the process may not write (its permissions, a read-only file system) opens read-only
// too, and a file another process holds answers SQLITE_BUSY: neither says anything against the
// file's content, and neither is a refusal here.
//
// Threads: the connection's. Errors: none; a read that fails for another cause answers
// nothing, and the store's own first read meets the failure.

#include <optional>
#include <string>

struct sqlite3;

namespace sqlite {

// Reads the schema of the connection's main database (under the opening's wait:
// OpeningSteps::firstRead) and answers why SQLite refuses the file's header: "unsupported file
// format: schema format 5" (or ": read version 3") or "read-only file format: write version 3";
// nothing when it does not, and nothing for whatever else the read meets (damage, a failure),
// which stays the store's own verdict. Run it after the store's own first read: SQLite says
// "database disk image is malformed" of a damaged schema to the first statement only, and where
// the header's text-encoding field is not one it knows, it answers every later statement with
// "attached databases must use the same text encoding as main database", no damage code. The
// header is read through the connection's own file: no descriptor is opened or closed beside
// it, which would drop the connection's locks.
std::optional<std::string> refusalOfFile(sqlite3* connection);

}  // namespace sqlite
