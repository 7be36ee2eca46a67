#pragma once
// vedtest::FullDisk: a full disk for a program a test runs as a child process
// (testing/Program.h), through the preloaded library testing/tools/full-disk.cpp. The disk is
// a folder (`root`): the child's writes to files under it are counted, in the order it makes
// them, and from the n-th on they fail with ENOSPC, until the test gives room back. Each child
// traces its writes to a file of its own, so a test first runs its path on a sound disk to
// count them, then runs it again with each (or a sample) failing in turn, SQLite's files and
// plain files alike. Main thread of the test. A test program that includes it is given the
// library's path as VED_FULL_DISK_LIBRARY.

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace vedtest {

class FullDisk {
public:
    // `scratch` holds the disk's controls and traces; it lies outside `root`.
    FullDisk(std::filesystem::path root, std::filesystem::path scratch)
        : root_(std::move(root)), scratch_(std::move(scratch)) {}

    // One write of the disk, as a trace tells it.
    struct Write {
        int64_t n = 0;
        std::string call;  // "pwrite64", "write", ...
        std::string path;
        int64_t offset = -1;  // -1: at the file's own position
        int64_t bytes = 0;
        bool failed = false;
    };

    // The environment for a child on this disk, tracing to `trace` (a name in the scratch
    // folder): its writes from the `failFrom`-th on fail until room(); 0: none fails.
    // `freedByRemoval`: room also returns once the child removes a file of the disk that holds
    // bytes, or cuts one shorter, as on a disk that is just full.
    std::map<std::string, std::string> environment(const std::string& trace, int64_t failFrom = 0,
                                                   bool freedByRemoval = false) const {
        return {{"LD_PRELOAD", std::filesystem::absolute(VED_FULL_DISK_LIBRARY).string()},
                {"VED_FULL_DISK_ROOT", std::filesystem::absolute(root_).string()},
                {"VED_FULL_DISK_FROM", std::to_string(failFrom)},
                {"VED_FULL_DISK_ROOM", roomPath().string()},
                {"VED_FULL_DISK_FREED_BY_REMOVAL", freedByRemoval ? "1" : "0"},
                {"VED_FULL_DISK_TRACE", (scratch_ / trace).string()}};
    }
    // Room returns for every child on the disk, and stays until full() takes it.
    void room() const { std::ofstream(roomPath()).put('\n'); }
    void full() const { std::filesystem::remove(roomPath()); }

    // Whether a removal of the child's gave room back.
    bool freed(const std::string& trace) const {
        std::ifstream file(scratch_ / trace);
        for (std::string line; std::getline(file, line);) {
            if (line.starts_with("freed ")) return true;
        }
        return false;
    }
    // The writes a child traced, in order.
    std::vector<Write> writes(const std::string& trace) const {
        std::vector<Write> writes;
        std::ifstream file(scratch_ / trace);
        for (std::string line; std::getline(file, line);) {
            if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;  // room freed
            std::istringstream words(line);
            Write write;
            std::string outcome;
            // A path with spaces: the words between the call and the last three.
            std::vector<std::string> parts;
            for (std::string word; words >> word;) parts.push_back(word);
            if (parts.size() < 6) continue;
            write.n = std::stoll(parts[0]);
            write.call = parts[1];
            for (size_t i = 2; i + 3 < parts.size(); ++i) write.path += (i > 2 ? " " : "") + parts[i];
            write.offset = std::stoll(parts[parts.size() - 3]);
            write.bytes = std::stoll(parts[parts.size() - 2]);
            write.failed = parts.back() == "ENOSPC";
            writes.push_back(std::move(write));
        }
        return writes;
    }

    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path roomPath() const { return scratch_ / "room"; }

    std::filesystem::path root_;
    std::filesystem::path scratch_;
};

}  // namespace vedtest
