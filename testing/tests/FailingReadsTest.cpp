// The preloaded failing reads (testing/FailingReads.h): only the named file's reads fail, the n-th once, or every one
// over a bad range, start after start, until a write over it; the range goes with its file, in a plain program and in
// a sanitized one, whose own runtime intercepts the same calls, alike.

#include "testing/FailingReads.h"

#include <gtest/gtest.h>

#include "testing/UnreachableEndpoints.h"
#include "testing/tests/ToolsFixture.h"

namespace vedtest {
namespace {

class FailingReadsTest : public ToolsFixture {
protected:
    // The shell's functions: r FILE OFFSET BYTES reads the bytes in one read and prints them (EIO where it failed), w
    // FILE OFFSET TEXT writes the text in one write; each a program of its own (dd), a new start for the library.
    struct Start {
        const char* script;
        const char* printed;
        const char* badRange;  // where it stands after the start
    };
    void runStarts(const FailingReads& reads, const FailingReads::Faults& faults, const std::vector<Start>& starts) {
        const std::string functions =
            "r() { dd if=\"$1\" iflag=skip_bytes,count_bytes skip=\"$2\" bs=\"$3\" count=\"$3\" status=none 2>/dev/null"
            " || printf EIO; echo; }\n"
            "w() { printf %s \"$3\" | dd of=\"$1\" seek=\"$2\" oflag=seek_bytes conv=notrunc bs=\"${#3}\" status=none; "
            "}\n";
        for (const auto& [script, printed, badRange] : starts) {
            SCOPED_TRACE(script);
            Program shell({"/bin/sh", "-c", "cd " + directory.string() + "\n" + functions + script},
                          reads.environment("trace", faults), "/dev/null", directory / "out", directory / "err");
            EXPECT_EQ(shell.waitForExit(kHangSeconds), 0) << contentsOf(directory / "err");
            EXPECT_EQ(contentsOf(directory / "out"), printed) << contentsOf(directory / "trace");
            EXPECT_EQ(reads.badRange(), badRange);
        }
    }
};

// One program reads the file in four reads (dd, which writes zeros for a block it could not read and goes on).
TEST_F(FailingReadsTest, TheNthReadOfTheFileFailsOnceAndTheOthersPass) {
    std::ofstream(directory / "file") << "aaaabbbbccccdddd";
    const FailingReads reads(directory / "file", directory);
    const struct {
        int64_t nth;
        std::string copied;
    } cases[] = {
        {0, "aaaabbbbccccdddd"},
        {2, std::string("aaaa\0\0\0\0ccccdddd", 16)},
        {4, std::string("aaaabbbbcccc\0\0\0\0", 16)},
    };
    for (const auto& [nth, copied] : cases) {
        SCOPED_TRACE(nth);
        const std::string trace = "trace-" + std::to_string(nth);
        Program dd({"/bin/dd", "if=" + (directory / "file").string(), "of=" + (directory / "copy").string(), "bs=4",
                    "count=4", "conv=noerror,sync", "status=none"},
                   reads.environment(trace, {.nth = nth}), "/dev/null", directory / "out", directory / "err");
        EXPECT_EQ(dd.waitForExit(kHangSeconds), 0) << contentsOf(directory / "err");
        EXPECT_EQ(contentsOf(directory / "copy"), copied);
        const auto traced = reads.reads(trace);
        ASSERT_EQ(traced.size(), 4u) << contentsOf(directory / trace);
        for (size_t i = 0; i < traced.size(); ++i) {
            EXPECT_EQ(traced[i].n, int64_t(i) + 1);
            EXPECT_EQ(traced[i].call, "read");
            EXPECT_EQ(traced[i].path, fs::canonical(directory / "file").string());
            EXPECT_EQ(traced[i].offset, 4 * int64_t(i));
            EXPECT_EQ(traced[i].bytes, 4);
            EXPECT_EQ(traced[i].failed, traced[i].n == nth);
        }
    }
}

TEST_F(FailingReadsTest, ABadRangeFailsEveryReadOverItStartAfterStartUntilAWriteOverItRepairsIt) {
    std::ofstream(directory / "db") << "aaaabbbbccccdddd";
    runStarts(FailingReads(directory / "db", directory), {.badFrom = 6, .badTo = 10},
              {
                  {"r db 0 4; r db 2 4; r db 4 4; r db 9 1; r db 10 6", "aaaa\naabb\nEIO\nEIO\nccdddd\n", "armed"},
                  {"w db 6 XX; w db 8 XX; r db 4 4", "EIO\n", "armed"},
                  {"w db 4 XXXXXXXX; r db 4 8", "XXXXXXXX\n", "repaired"},
                  {"r db 0 16", "aaaaXXXXXXXXdddd\n", "repaired"},
              });
}

// A store that moves a bad file aside keeps a bad copy, and makes a sound one in its place; the removal of the bad
// copy ends the fault, so a new file made there (which may get its inode number) is sound.
TEST_F(FailingReadsTest, ABadRangeGoesWithItsFileAndEndsWithIt) {
    runStarts(FailingReads(directory / "db", directory), {.badFrom = 0, .badTo = 4},
              {
                  {"printf ab > db; r db 0 2", "ab\n", ""},  // armed only once the file holds the range
                  {"printf abcd > db; r db 0 4; r db 0 4", "EIO\nEIO\n", "armed"},
                  {"mv db db.corrupt; printf abcd > db; r db 0 4; r db.corrupt 0 4", "abcd\nEIO\n", "armed"},
                  {"rm db.corrupt; printf abcd > db.corrupt; r db.corrupt 0 4; r db 0 4", "abcd\nabcd\n", "ended"},
              });
}

// The SDK host, whose sanitizer runtime is linked in and intercepts the same calls, reads its database through the
// library: the first read of a database an earlier start left fails, the later ones pass.
TEST_F(FailingReadsTest, ASanitizedHostsDatabaseReadFailsAsTold) {
    const auto environment = hostEnvironment((directory / "container").string());
    const std::vector<std::string> host = measuringHost();
    std::ofstream(directory / "in") << "events 3 e\nsync\n";
    {
        Program made(host, environment, directory / "in", directory / "out", directory / "err");
        ASSERT_EQ(made.waitForExit(kHangSeconds), 0) << contentsOf(directory / "err");
    }
    fs::path database;
    for (const auto& entry : fs::recursive_directory_iterator(directory / "container")) {
        if (entry.path().filename() == "vazuru-app-measurement.sql") database = entry.path();
    }
    ASSERT_FALSE(database.empty());
    const FailingReads reads(database, directory);
    auto failing = reads.environment("trace", {.nth = 1});
    failing.insert(environment.begin(), environment.end());
    Program program(host, failing, directory / "in", directory / "out", directory / "err");
    program.waitForExit(kHangSeconds);
    const auto traced = reads.reads("trace");
    ASSERT_GE(traced.size(), 2u) << contentsOf(directory / "trace");
    EXPECT_TRUE(traced[0].failed);
    EXPECT_EQ(traced[0].path, database.string());
    for (const auto& read : traced) EXPECT_EQ(read.call, "pread64");
    EXPECT_EQ(std::count_if(traced.begin(), traced.end(), [](const TracedCall& read) { return read.failed; }), 1);
}

}  // namespace
}  // namespace vedtest
