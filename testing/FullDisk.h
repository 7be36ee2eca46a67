#pragma once
// vedtest::FullDisk: a full disk for a program a test runs as a child process
// (testing/Program.h), through the preloaded library testing/tools/full-disk.cpp. The disk is
// a folder (`root`): the child's writes to files under it are counted, in the order it makes
// them, and from the n-th on they fail with ENOSPC, until the test gives room back. Each child
// traces its writes to a file of its own, so a test first runs its path on a sound disk to
// count them, then runs it again with each (or a sample) failing in turn, SQLite's files and
// plain files alike. Main thread of the test. A test program that includes it is given the
// library's path as VED_FULL_DISK_LIBRARY.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "testing/CallTrace.h"

namespace vedtest {

class FullDisk {
public:
    // `scratch` holds the disk's controls and traces; it lies outside `root`.
    FullDisk(std::filesystem::path root, std::filesystem::path scratch)
        : root_(std::move(root)), scratch_(std::move(scratch)) {}

    // One write of the disk, as a trace tells it.
    using Write = TracedCall;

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
    std::vector<Write> writes(const std::string& trace) const { return tracedCalls(scratch_ / trace, "ENOSPC"); }

    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path roomPath() const { return scratch_ / "room"; }

    std::filesystem::path root_;
    std::filesystem::path scratch_;
};

}  // namespace vedtest
