#pragma once
// A database's file read through the process's default SQLite file layer (a test's faulty layer
// included), not through a descriptor of its own: the layer's own close keeps the POSIX locks that
// a connection of the process holds on the file, where closing any other descriptor of it would
// drop them. So a file a connection may have open can be read through this.
//
// Written through the layer too where a file is made (a log's readable bytes copied, LogCut.h) or a
// log's pages are copied into its database (LogRest.h), so that a test's faulty layer fails its
// writes as it fails SQLite's own.
//
// Threads: any; one LayerFile per thread at a time. Errors: SQLite's codes, as the layer answers
// them; a file the layer cannot open answers isOpen() false.

#include <sqlite3.h>

#include <optional>
#include <string>
#include <vector>

namespace sqlite {

class LayerFile {
public:
    enum class Access { Read, Create };
    // Opens the file to read only, or with Create to read and write (made where it is not there);
    // `kind` is the layer's open flag of what it is (SQLITE_OPEN_MAIN_DB, SQLITE_OPEN_WAL ...).
    // Call prepareLibrary() first.
    LayerFile(const std::string& path, int kind, Access access = Access::Read);
    ~LayerFile();
    LayerFile(const LayerFile&) = delete;
    LayerFile& operator=(const LayerFile&) = delete;

    bool isOpen() const { return file_ != nullptr; }
    // The file's size; nothing when it is not open or the layer cannot tell.
    std::optional<int64_t> size() const;
    // Reads `amount` bytes at `offset`: SQLITE_OK, SQLITE_IOERR_SHORT_READ past the end (the rest
    // zeroed), another code where the read failed. SQLITE_CANTOPEN when not open.
    int readAt(void* into, int amount, int64_t offset) const;
    // Writes `amount` bytes at `offset`; sync() brings what was written to the disk. SQLITE_OK, or
    // the layer's code (SQLITE_FULL on a full disk); SQLITE_CANTOPEN when not open.
    int writeAt(const void* from, int amount, int64_t offset) const;
    // Cuts the file, or makes it longer, to `size` bytes.
    int truncate(int64_t size) const;
    int sync() const;

private:
    std::vector<unsigned char> storage_;  // the layer's file object, of the size it asks for
    sqlite3_file* file_ = nullptr;
};

}  // namespace sqlite
