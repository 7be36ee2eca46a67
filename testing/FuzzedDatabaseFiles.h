#pragma once
// A fuzz input taken as what an earlier run left of a SQLite database: the bytes before the
// first kLogMarker are the database file, the bytes after it (when it is there) the
// write-ahead log beside it, as a killed or crashed writer leaves one, damaged or not, and the
// bytes after a kIndexMarker in the log (when it is there) the log's index ("-shm"). The
// files that stood at the path before (the log, its index, a journal, and the copies a store
// set aside as "<path>.corrupt...", of which it keeps a hundred at most) go first: only the
// input's files are there. Header only, so a fuzz target needs no library for it.
//
// Only while no connection has the database open: removing or writing its side files by a
// descriptor of our own would drop the locks SQLite holds on them. Each fuzz target writes an
// input's files after the last input's connection closed and before it opens the next.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace vedtest {

inline constexpr std::string_view kLogMarker{"\0VED-WAL\0", 9};
inline constexpr std::string_view kIndexMarker{"\0VED-SHM\0", 9};

inline void writeFuzzedDatabaseFiles(const uint8_t* data, size_t size, const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path + suffix);
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::filesystem::create_directories(folder);
    const std::string asideName = std::filesystem::path(path).filename().string() + ".corrupt";
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(asideName)) std::filesystem::remove(entry.path());
    }
    const char* bytes = reinterpret_cast<const char*>(data);
    const char* end = bytes + size;
    const char* marker = std::search(bytes, end, kLogMarker.begin(), kLogMarker.end());
    std::ofstream(path, std::ios::binary).write(bytes, std::streamsize(marker - bytes));
    if (marker == end) return;
    const char* log = marker + kLogMarker.size();
    const char* indexMarker = std::search(log, end, kIndexMarker.begin(), kIndexMarker.end());
    std::ofstream(path + "-wal", std::ios::binary).write(log, std::streamsize(indexMarker - log));
    if (indexMarker == end) return;
    const char* index = indexMarker + kIndexMarker.size();
    std::ofstream(path + "-shm", std::ios::binary).write(index, std::streamsize(end - index));
}

}  // namespace vedtest
