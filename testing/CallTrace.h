#pragma once
// vedtest::tracedCalls: the calls a preloaded library of testing/tools (full-disk.cpp,
// failing-reads.cpp, kill-at.cpp) traced, one line each, "<n> <call> <path> <offset> <bytes> <outcome>", in
// the order the program made them; the path may hold spaces. Lines of other forms (what the
// library notes besides) are skipped. Main thread of the test.

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace vedtest {

struct TracedCall {
    int64_t n = 0;
    std::string call;  // "pwrite64", "read", ...
    std::string path;
    int64_t offset = -1;  // -1: at the file's own position
    int64_t bytes = 0;
    bool failed = false;
};

// The calls traced to `trace`, each failed whose outcome is `failure` ("ENOSPC", "EIO").
inline std::vector<TracedCall> tracedCalls(const std::filesystem::path& trace, std::string_view failure) {
    std::vector<TracedCall> calls;
    std::ifstream file(trace);
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0]))) continue;
        std::istringstream words(line);
        // A path with spaces: the words between the call and the last three.
        std::vector<std::string> parts;
        for (std::string word; words >> word;) parts.push_back(word);
        if (parts.size() < 6) continue;
        TracedCall call;
        call.n = std::stoll(parts[0]);
        call.call = parts[1];
        for (size_t i = 2; i + 3 < parts.size(); ++i) call.path += (i > 2 ? " " : "") + parts[i];
        call.offset = std::stoll(parts[parts.size() - 3]);
        call.bytes = std::stoll(parts[parts.size() - 2]);
        call.failed = parts.back() == failure;
        calls.push_back(std::move(call));
    }
    return calls;
}

}  // namespace vedtest
