#pragma once
// vedtest::FailingReads: reads of one file that fail with EIO, for a program a test runs as a
// child process (testing/Program.h), through the preloaded library
// testing/tools/failing-reads.cpp (its header says what each control does). The child's n-th
// read of the file fails once; or every read of it for a moment from its first (an outage of the
// device); or a bad range of the file fails every read that overlaps it, in
// that child and every later one given the same object's environment, until a write over the
// whole range repairs it (the range belongs to the file it was armed on: a rename carries it, a
// new file at the path is sound, the program's removal ends it). Each child traces the file's
// reads to a file of its own in the scratch folder, where the bad range's state lives too, named
// after the file. Main thread of the test. A test program that includes it is given the
// library's path as VED_FAILING_READS_LIBRARY; to stack the library with the full disk
// (testing/FullDisk.h), join the two LD_PRELOAD values with a space.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "testing/CallTrace.h"

namespace vedtest {

class FailingReads {
public:
    // `scratch` holds the traces and the bad range's state; `file` need not exist yet.
    FailingReads(const std::filesystem::path& file, std::filesystem::path scratch)
        : file_(std::filesystem::weakly_canonical(std::filesystem::absolute(file))), scratch_(std::move(scratch)) {}

    struct Faults {
        int64_t nth = 0;                 // the child's nth read of the file fails, once; 0: none
        int64_t badFrom = 0;             // the bad range [badFrom, badTo) of bytes
        int64_t badTo = 0;               // 0: no bad range
        int64_t outageMilliseconds = 0;  // every read from the child's first for so long fails; 0: none
    };

    // The environment for a child whose reads of the file fail as `faults` say, tracing to `trace`
    // (a name in the scratch folder).
    std::map<std::string, std::string> environment(const std::string& trace, const Faults& faults) const {
        std::map<std::string, std::string> environment{
            {"LD_PRELOAD", std::filesystem::absolute(VED_FAILING_READS_LIBRARY).string()},
            {"VED_FAILING_READS_FILE", file_.string()},
            {"VED_FAILING_READS_NTH", std::to_string(faults.nth)},
            {"VED_FAILING_READS_TRACE", (scratch_ / trace).string()}};
        if (faults.outageMilliseconds > 0) {
            environment["VED_FAILING_READS_OUTAGE_MS"] = std::to_string(faults.outageMilliseconds);
        }
        if (faults.badTo > 0) {
            environment["VED_FAILING_READS_BAD_RANGE"] =
                std::to_string(faults.badFrom) + "-" + std::to_string(faults.badTo);
            environment["VED_FAILING_READS_STATE"] = statePath().string();
        }
        return environment;
    }

    // Where the bad range stands: "" (not armed yet), "armed", "repaired" or "ended".
    std::string badRange() const {
        std::string word;
        std::ifstream(statePath()) >> word;
        return word;
    }
    // The reads of the file a child traced, in order.
    std::vector<TracedCall> reads(const std::string& trace) const { return tracedCalls(scratch_ / trace, "EIO"); }

private:
    std::filesystem::path statePath() const { return scratch_ / (file_.filename().string() + ".bad-range"); }

    std::filesystem::path file_;
    std::filesystem::path scratch_;
};

}  // namespace vedtest
