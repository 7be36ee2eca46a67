// The preloaded full disk (testing/FullDisk.h): only files under its folder fill up, from the
// n-th write on, until room returns; in a plain program and in a sanitized one, whose own
// runtime intercepts the same calls, alike.

#include "testing/FullDisk.h"

#include <gtest/gtest.h>

#include "testing/ProgramIO.h"
#include "testing/UnreachableEndpoints.h"
#include "testing/tests/ToolsFixture.h"

namespace vedtest {
namespace {

class FullDiskTest : public ToolsFixture {
protected:
    void SetUp() override { fs::create_directories(directory / "disk"); }
    FullDisk disk_{directory / "disk", directory};
};

TEST_F(FullDiskTest, WritesUnderItsFolderFailFromTheNthOnUntilRoomReturns) {
    // Each echo is one write(2) of the shell; the one outside the disk is not counted. The shell gives room back
    // itself, between two writes, where a test would.
    const std::string script =
        "echo one > disk/a; echo two > disk/b; echo three > elsewhere; echo four > disk/c; "
        ": > room; echo five > disk/d";
    for (const int64_t from : {0, 1, 2}) {
        SCOPED_TRACE(from);
        const std::string trace = "trace-" + std::to_string(from);
        fs::remove_all(directory / "disk");
        fs::create_directories(directory / "disk");
        disk_.full();
        Program shell({"/bin/sh", "-c", "cd " + directory.string() + " && " + script}, disk_.environment(trace, from),
                      "/dev/null", directory / "out", directory / "err");
        shell.waitForExit(kHangSeconds);
        EXPECT_EQ(contentsOf(directory / "disk/a"), from == 1 ? "" : "one\n");
        EXPECT_EQ(contentsOf(directory / "disk/b"), from >= 1 ? "" : "two\n");
        EXPECT_EQ(contentsOf(directory / "disk/c"), from >= 1 ? "" : "four\n");
        EXPECT_EQ(contentsOf(directory / "disk/d"), "five\n");
        EXPECT_EQ(contentsOf(directory / "elsewhere"), "three\n");
        const auto writes = disk_.writes(trace);
        ASSERT_EQ(writes.size(), 4u) << contentsOf(directory / trace);
        for (size_t i = 0; i < writes.size(); ++i) {
            EXPECT_EQ(writes[i].n, int64_t(i) + 1);
            EXPECT_EQ(writes[i].call, "write");
            EXPECT_EQ(writes[i].failed, from > 0 && writes[i].n >= from && writes[i].n < 4);
        }
        EXPECT_EQ(writes[1].path, fs::absolute(directory / "disk/b").string());
        EXPECT_EQ(writes[1].bytes, 4);
    }
}

// Where asked, a cut of a file that holds bytes (the shell's truncating open, here) gives room back, as on a disk that
// is just full; one of an empty file does not.
TEST_F(FullDiskTest, WhereAskedARemovalOfAFileThatHoldsBytesGivesRoomBack) {
    const struct {
        const char* script;
        bool freedByRemoval;
        const char* last;  // what the last write left
    } cases[] = {
        {"echo one > disk/a; echo two > disk/b; : > disk/c; echo three > disk/d", true, "three\n"},
        {"echo one > disk/a; echo two > disk/b; : > disk/c; echo three > disk/d", false, ""},
        {"echo one > disk/a; echo two > disk/b; : > disk/a; echo three > disk/d", true, ""},
    };
    for (const auto& [script, freedByRemoval, last] : cases) {
        SCOPED_TRACE(script);
        fs::remove_all(directory / "disk");
        fs::create_directories(directory / "disk");
        std::ofstream(directory / "disk/c") << "bytes";  // made before the disk is full
        disk_.full();
        fs::remove(directory / "trace");
        Program shell({"/bin/sh", "-c", "cd " + directory.string() + " && " + script},
                      disk_.environment("trace", 1, freedByRemoval), "/dev/null", directory / "out", directory / "err");
        shell.waitForExit(kHangSeconds);
        EXPECT_EQ(contentsOf(directory / "disk/b"), "");
        EXPECT_EQ(contentsOf(directory / "disk/d"), last);
        EXPECT_EQ(disk_.freed("trace"), std::string(last) != "") << contentsOf(directory / "trace");
    }
}

// The SDK host, whose sanitizer runtime is linked in and intercepts the same calls: on a full disk its database's
// files and its plain files fail to be written (and the engine cannot be set up), and with room they are written.
TEST_F(FullDiskTest, ASanitizedHostsWritesFailOnAFullDiskAndPassWithRoom) {
    auto environment = hostEnvironment((directory / "disk/container").string());
    const std::vector<std::string> host = measuringHost();
    std::ofstream(directory / "in") << "events 3 e\nsync\n";
    for (const bool room : {false, true}) {
        SCOPED_TRACE(room);
        const std::string trace = room ? "room" : "full";
        if (room) disk_.room();
        auto full = disk_.environment(trace, 1);
        full.insert(environment.begin(), environment.end());
        Program program(host, full, directory / "in", directory / "out", directory / "err");
        EXPECT_EQ(program.waitForExit(kHangSeconds), room ? 0 : 3) << contentsOf(directory / "err");
        const auto writes = disk_.writes(trace);
        auto wrote = [&](const std::string& part) {
            return std::any_of(writes.begin(), writes.end(), [&](const FullDisk::Write& write) {
                return write.path.find(part) != std::string::npos && write.failed == !room;
            });
        };
        EXPECT_TRUE(wrote("/vazuru-app-measurement.sql")) << contentsOf(directory / trace);  // SQLite's files
        EXPECT_TRUE(wrote("intake-")) << contentsOf(directory / trace);                      // the intake log's files
        // The user defaults, written whole and renamed into place.
        EXPECT_TRUE(wrote("/Preferences/.")) << contentsOf(directory / trace);
    }
}

}  // namespace
}  // namespace vedtest
