#pragma once
// A fuzz input taken as what an earlier run left of a SQLite database: the bytes before the
// first kLogMarker are the database file, the bytes after it (when it is there) the
// write-ahead log beside it, as a killed or crashed writer leaves one, damaged or not. The
// files that stood at the path before (the log, its index, a journal) go first: only the
// input's files are there. Header only, so a fuzz target needs no library for it.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace vedtest {

inline constexpr std::string_view kLogMarker{"\0VED-WAL\0", 9};

inline void writeFuzzedDatabaseFiles(const uint8_t* data, size_t size, const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(path + suffix);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    const char* bytes = reinterpret_cast<const char*>(data);
    const char* end = bytes + size;
    const char* marker = std::search(bytes, end, kLogMarker.begin(), kLogMarker.end());
    std::ofstream(path, std::ios::binary).write(bytes, std::streamsize(marker - bytes));
    if (marker == end) return;
    const char* log = marker + kLogMarker.size();
    std::ofstream(path + "-wal", std::ios::binary).write(log, std::streamsize(end - log));
}

}  // namespace vedtest
