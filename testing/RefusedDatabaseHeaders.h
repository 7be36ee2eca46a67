#pragma once
// Header fields of a SQLite database changed as storage damage can change them, to values SQLite
// refuses for good although the pages are whole: a schema format it does not read (every
// statement fails), a write version it does not write (the file opens read-only), a read version
// it does not read. Each with the refusal as the stores say it.

#include <cstddef>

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

}  // namespace vedtest
