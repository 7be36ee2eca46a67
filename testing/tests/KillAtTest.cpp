// The preloaded kill at a file operation (testing/tools/kill-at.cpp): a program dies just before the n-th operation
// on files under its folder, counted from the trigger's, and a sweep of n places the kill between every two steps of a
// change on disk; once the state file says a kill happened, later starts run whole.

#include <gtest/gtest.h>

#include "testing/CallTrace.h"
#include "testing/ProgramIO.h"
#include "testing/tests/ToolsFixture.h"

namespace vedtest {
namespace {

class KillAtTest : public ToolsFixture {
protected:
    // A change on disk in steps, in one process (perl, whose file calls are the C library's): a file written, moved
    // into place, and the old one removed; and files written before them, one outside the folder, which are not
    // counted, and one inside it before the trigger (the move's target), from which counting begins.
    static constexpr char kScript[] =
        "sub put { open(my $f, '>', $_[0]) or die; print $f $_[1]; close($f) or die; } "
        "put('elsewhere', \"zero\\n\"); put('disk/old', \"old\\n\"); put('disk/new.tmp', \"one\\n\"); "
        "rename('disk/new.tmp', 'disk/new') or die; unlink('disk/old') or die; print \"end\\n\";";

    std::optional<int> runScript(int64_t nth, const std::string& trace) {
        const std::map<std::string, std::string> environment{{"LD_PRELOAD", fs::absolute(VED_KILL_AT_LIBRARY).string()},
                                                             {"VED_KILL_AT_ROOT", (directory / "disk").string()},
                                                             {"VED_KILL_AT_TRIGGER", "/new"},
                                                             {"VED_KILL_AT_NTH", std::to_string(nth)},
                                                             {"VED_KILL_AT_STATE", (directory / "state").string()},
                                                             {"VED_KILL_AT_TRACE", (directory / trace).string()}};
        Program perl({"/usr/bin/perl", "-e", "chdir('" + directory.string() + "') or die; " + kScript}, environment,
                     "/dev/null", directory / "out", directory / "err");
        return perl.waitForExit(kHangSeconds);
    }
    void freshDisk() {
        fs::remove_all(directory / "disk");
        fs::create_directories(directory / "disk");
        fs::remove(directory / "state");
    }
};

TEST_F(KillAtTest, ASweepKillsTheProgramJustBeforeEachOperationFromTheTriggersOn) {
    freshDisk();
    ASSERT_EQ(runScript(0, "trace-all"), 0) << contentsOf(directory / "err");
    const auto operations = tracedCalls(directory / "trace-all", "killed");
    ASSERT_FALSE(operations.empty()) << contentsOf(directory / "trace-all") << contentsOf(directory / "err");
    // The write of disk/new.tmp holds the trigger's text, the first write of disk/old does not: that one is before it.
    EXPECT_EQ(operations.front().path, (directory / "disk/new.tmp").string());
    auto indexOf = [&](const std::string& callPrefix, const std::string& path) {
        for (size_t i = 0; i < operations.size(); ++i) {
            if (operations[i].call.starts_with(callPrefix) && operations[i].path == (directory / path).string()) {
                return int64_t(i) + 1;
            }
        }
        return int64_t(0);
    };
    const int64_t move = indexOf("rename", "disk/new.tmp");
    const int64_t removal = indexOf("unlink", "disk/old");
    ASSERT_GT(move, 0) << contentsOf(directory / "trace-all");
    ASSERT_GT(removal, move) << contentsOf(directory / "trace-all");
    for (const auto& operation : operations) EXPECT_EQ(operation.path.find("elsewhere"), std::string::npos);

    for (int64_t nth = 1; nth <= int64_t(operations.size()) + 1; ++nth) {
        SCOPED_TRACE(nth);
        freshDisk();
        const std::string trace = "trace-" + std::to_string(nth);
        const auto status = runScript(nth, trace);
        const bool killed = nth <= int64_t(operations.size());
        EXPECT_EQ(status, killed ? 128 + SIGKILL : 0);
        EXPECT_EQ(contentsOf(directory / "out"), killed ? "" : "end\n");
        // The operation the kill stopped did not happen; every one before it did.
        EXPECT_EQ(fs::exists(directory / "disk/new"), nth > move);
        EXPECT_EQ(fs::exists(directory / "disk/old"), nth <= removal);
        if (!killed) {
            EXPECT_FALSE(fs::exists(directory / "state"));
            continue;
        }
        const auto& stopped = operations[size_t(nth) - 1];
        EXPECT_EQ(contentsOf(directory / "state"),
                  "killed " + std::to_string(nth) + " " + stopped.call + " " + stopped.path + "\n");
        const auto traced = tracedCalls(directory / trace, "killed");
        ASSERT_EQ(traced.size(), size_t(nth));
        EXPECT_TRUE(traced.back().failed);
        // The next start, under the same environment, runs whole: the state says the kill happened.
        EXPECT_EQ(runScript(nth, trace + "-after"), 0);
        EXPECT_EQ(contentsOf(directory / "out"), "end\n");
        EXPECT_FALSE(fs::exists(directory / "disk/old"));
        EXPECT_TRUE(fs::exists(directory / "disk/new"));
    }
}

}  // namespace
}  // namespace vedtest
