#pragma once
// Header fields of a SQLite database changed as storage damage can change them, to values SQLite
// refuses for good although the pages are whole: a schema format it does not read (every
// statement fails), a write version it does not write (the file opens read-only), a read version
// it does not read. Each with the refusal as the stores say it. Beside them, damage that no
// header field refuses but that the refusal check must not hide: a schema SQLite cannot parse,
// with a text encoding it knows or one it does not.

#include <cstddef>
#include <cstdint>
#include <string>

namespace vedtest {

struct RefusedDatabaseHeader {
    const char* what;
    size_t offset;  // of the byte changed in the file's first page
    char value;
    const char* refusal;
};

inline constexpr RefusedDatabaseHeader kRefusedDatabaseHeaders[] = {
    {"schema format 5", 47, 5, "unsupported file format: schema format 5"},
    {"schema format 255", 47, char(255), "unsupported file format: schema format 255"},
    {"write version 3", 18, 3, "read-only file format: write version 3"},
    {"write version 255", 18, char(255), "read-only file format: write version 255"},
    {"read version 3", 19, 3, "unsupported file format: read version 3"},
};

// Statements for the `sqlite3` program that make the first table's CREATE TABLE unparsable
// ("CREATE TABLX ..."), as damage in the schema's page leaves it.
inline constexpr const char kUnparsableFirstTable[] =
    "PRAGMA writable_schema = ON; UPDATE sqlite_schema SET sql = 'CREATE TABLX' || substr(sql, 13) "
    "WHERE rowid = (SELECT min(rowid) FROM sqlite_schema WHERE type = 'table');";

// The header's text-encoding field (bytes 56 to 59, big-endian) of a database file's bytes set
// to `encoding`: 1 to 3 are SQLite's; with any other value, a statement after one that met damage
// in the schema fails with "attached databases must use the same text encoding as main database"
// instead of a damage code.
inline std::string withTextEncoding(std::string bytes, uint32_t encoding) {
    for (size_t at = 0; at < 4 && 56 + at < bytes.size(); ++at) bytes[56 + at] = char(encoding >> (8 * (3 - at)));
    return bytes;
}

inline constexpr uint32_t kTextEncodingsOfDamagedSchemas[] = {1, 16};

}  // namespace vedtest
