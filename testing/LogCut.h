#pragma once
// vedtest::cutLogInItsGeneration: what a power cut can leave of a SQLite database's
// write-ahead log ("<path>-wal") when nothing synced it since its current generation began
// (a log whose commits do not wait for the disk): the log cut off after the first half of that
// generation's frames. The generation is the run of frames from the log's start that carry the
// salts of its header; frames of an earlier one behind it go too. Only for a database that no
// connection of this process has open: the descriptor closed here would drop every POSIX lock
// the process holds on the file.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace vedtest {

// The frames the current generation held (0, the log untouched, when it has no readable
// header or no frame of its own).
inline int64_t cutLogInItsGeneration(const std::string& databasePath) {
    namespace fs = std::filesystem;
    constexpr int64_t kLogHeaderSize = 32, kFrameHeaderSize = 24;
    const std::string log = databasePath + "-wal";
    std::ifstream in(log, std::ios::binary);
    unsigned char header[kLogHeaderSize];
    if (!in.read(reinterpret_cast<char*>(header), kLogHeaderSize)) return 0;
    const int64_t pageSize = (int64_t(header[8]) << 24) | (header[9] << 16) | (header[10] << 8) | header[11];
    if (pageSize < 512) return 0;
    const int64_t frameSize = kFrameHeaderSize + pageSize;
    const auto size = int64_t(fs::file_size(log));
    int64_t frames = 0;
    for (int64_t at = kLogHeaderSize; at + frameSize <= size; at += frameSize, ++frames) {
        unsigned char frame[kFrameHeaderSize];
        in.seekg(at);
        if (!in.read(reinterpret_cast<char*>(frame), kFrameHeaderSize)) break;
        if (!std::equal(header + 16, header + 24, frame + 8)) break;
    }
    in.close();
    if (frames > 0) fs::resize_file(log, uintmax_t(kLogHeaderSize + frames / 2 * frameSize));
    return frames;
}

}  // namespace vedtest
