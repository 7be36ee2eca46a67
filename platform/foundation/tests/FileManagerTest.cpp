/*
 * Runs the file manager on real files in the fixture's container: folders, moves, removals, atomic
 * writes, damaged files set aside, dictionary files and the backup flag. Failures are checked by
 * the return value and mostly by the code left in Error as well. Some come from real conditions
 * such as a missing parent folder, others from test hooks that a ScopedOverride sets for a scope.
 * The tests of atomic writing rest on one rule: a reader finds the old or the new content whole,
 * and what a dead writer left behind goes when the file is next opened or written.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <random>
#include <thread>

#include "platform/foundation/Container.h"
#include "platform/foundation/FileManager.h"
#include "testing/AppFixture.h"
#include "testing/Patience.h"

using namespace foundation;

namespace {

class FileManagerTest : public vedtest::AppFixture {
protected:
    void SetUp() override {
        vedtest::AppFixture::SetUp();
        // The returned paths are dropped because the calls are made for their effect: they create
        // Documents, Library and Application Support, which the tests then write into directly.
        // The base SetUp has to run first.
        Container::documentsPath();
        Container::applicationSupportPath();
    }
    std::string path(const std::string& relative) const { return containerPath() + "/" + relative; }
    // The marker text keeps a file that can't be read apart from one that is empty.
    std::string read(const std::string& file) {
        auto bytes = FileManager::contentsAtPath(file);
        return bytes ? std::string(bytes->begin(), bytes->end()) : "<missing>";
    }
};

TEST_F(FileManagerTest, SearchPathsAreTheContainersFoldersAndExist) {
    const std::pair<SearchPathDirectory, std::string> cases[] = {
        {NSDocumentDirectory, "Documents"},
        {NSLibraryDirectory, "Library"},
        {NSCachesDirectory, "Library/Caches"},
        {NSApplicationSupportDirectory, "Library/Application Support"},
    };
    for (const auto& [directory, relative] : cases) {
        auto paths = NSSearchPathForDirectoriesInDomains(directory, NSUserDomainMask, true);
        ASSERT_EQ(paths.size(), 1u) << relative;
        EXPECT_EQ(paths[0], path(relative));
        bool isDirectory = false;
        EXPECT_TRUE(FileManager::fileExistsAtPath(paths[0], &isDirectory) && isDirectory) << relative;
        // With the last argument false the path keeps its tilde, as in "~/Documents", so it can't
        // be handed to the file functions as it is.
        EXPECT_EQ(NSSearchPathForDirectoriesInDomains(directory, NSUserDomainMask, false),
                  std::vector<std::string>{"~/" + relative});
    }
    EXPECT_TRUE(NSSearchPathForDirectoriesInDomains(NSDocumentDirectory, SearchPathDomainMask(8)).empty());
}

TEST_F(FileManagerTest, DirectoriesAreCreatedListedMovedAndRemoved) {
    Error error;
    const std::string nested = path("Documents/a/b/c");
    // The flag asks for missing parents to be made. Without it the absent Documents/a is an error,
    // and so is a folder that already exists; with it a repeated call succeeds.
    EXPECT_FALSE(FileManager::createDirectoryAtPath(nested, false, &error));
    EXPECT_EQ(error.code, NSFileNoSuchFileError);
    ASSERT_TRUE(FileManager::createDirectoryAtPath(nested, true, &error));
    EXPECT_TRUE(FileManager::createDirectoryAtPath(nested, true));  // an existing folder is fine
    EXPECT_FALSE(FileManager::createDirectoryAtPath(nested, false, &error));
    EXPECT_EQ(error.code, NSFileWriteFileExistsError);

    ASSERT_TRUE(FileManager::writeAtomically(path("Documents/a/z.txt"), "z"));
    ASSERT_TRUE(FileManager::writeAtomically(path("Documents/a/m.txt"), "m"));
    // z.txt was written before m.txt, so the expected order is by name and not by creation.
    EXPECT_EQ(FileManager::contentsOfDirectoryAtPath(path("Documents/a")),
              (std::vector<std::string>{"b", "m.txt", "z.txt"}));
    EXPECT_FALSE(FileManager::contentsOfDirectoryAtPath(path("Documents/none"), &error));
    EXPECT_EQ(error.domain, NSCocoaErrorDomain);
    // Listing a missing folder reports the read variant of the code, while moving or removing a
    // missing item reports NSFileNoSuchFileError.
    EXPECT_EQ(error.code, NSFileReadNoSuchFileError);

    // The move refuses an existing target, where a plain rename() would replace it. Both files
    // keep their content, as the reads here and after the next move show.
    EXPECT_FALSE(FileManager::moveItemAtPath(path("Documents/a/m.txt"), path("Documents/a/z.txt"), &error));
    EXPECT_EQ(error.code, NSFileWriteFileExistsError);
    EXPECT_EQ(read(path("Documents/a/z.txt")), "z");
    ASSERT_TRUE(FileManager::moveItemAtPath(path("Documents/a"), path("Library/Application Support/a"), &error));
    EXPECT_EQ(read(path("Library/Application Support/a/m.txt")), "m");
    EXPECT_FALSE(FileManager::moveItemAtPath(path("Documents/a"), path("Documents/b"), &error));
    EXPECT_EQ(error.code, NSFileNoSuchFileError);

    ASSERT_TRUE(FileManager::removeItemAtPath(path("Library/Application Support/a"), &error));
    EXPECT_FALSE(FileManager::fileExistsAtPath(path("Library/Application Support/a")));
    EXPECT_FALSE(FileManager::removeItemAtPath(path("Library/Application Support/a"), &error));
    EXPECT_EQ(error.code, NSFileNoSuchFileError);
    EXPECT_EQ(error.userInfo.at(NSFilePathErrorKey), Value(path("Library/Application Support/a")));
}

// One thread reads the file without pause while this one replaces it 60 times with contents of
// very different length, so a write in place would show up as a mixture or a short text.
TEST_F(FileManagerTest, AtomicWriteIsSeenWholeOrNotAtAll) {
    const std::string file = path("Documents/state");
    const std::string small = "small", large(16 * 1024, 'L');
    ASSERT_TRUE(FileManager::writeAtomically(file, small));
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            auto bytes = FileManager::contentsAtPath(file);
            // A missing file becomes empty text, which matches neither content, so a moment
            // without the file during a replacement counts as torn too.
            std::string text = bytes ? std::string(bytes->begin(), bytes->end()) : "";
            if (text != small && text != large) ++torn;
        }
    });
    for (int i = 0; i < 60; ++i) ASSERT_TRUE(FileManager::writeAtomically(file, i % 2 ? small : large));
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0);
    // The state file alone in the folder shows that the successful writes left no temporary file.
    EXPECT_EQ(FileManager::contentsOfDirectoryAtPath(path("Documents")), std::vector<std::string>{"state"});
}

TEST_F(FileManagerTest, StaleTemporaryFilesOfAFileAreRemovedAndNothingElse) {
    const std::string folder = path("Documents");
    const std::string file = folder + "/store";
    ASSERT_TRUE(FileManager::writeAtomically(file, "stored"));
    // A temporary name is a dot, the file's name, a dot and six letters or digits. The names in
    // the kept list each break one part of that, except .store.live00, which fits the pattern and
    // is spared for its lock alone.
    const std::vector<std::string> stale = {".store.a1B2c3", ".store.ZZZZZZ"};
    const std::vector<std::string> kept = {
        ".store.a1B2c",    // five characters: not a temporary name
        ".store.a1B2c3d",  // seven
        ".store.a1-2c3",   // not letters and digits
        ".other.a1B2c3",   // another file's
        "store.a1B2c3",    // not hidden
        ".store.live00",   // held by a writer still at work
    };
    for (const auto& name : stale) ASSERT_TRUE(FileManager::writeAtomically(folder + "/" + name, "partial"));
    for (const auto& name : kept) ASSERT_TRUE(FileManager::writeAtomically(folder + "/" + name, "other"));
    int live = open((folder + "/.store.live00").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    // A flock lock belongs to this one opening of the file, so an attempt through another
    // descriptor is refused even within the same process. That lets the test play the live writer
    // itself.
    ASSERT_EQ(flock(live, LOCK_EX), 0);

    std::vector<std::string> expected = kept;
    expected.push_back("store");
    std::sort(expected.begin(), expected.end());
    FileManager::removeStaleTemporaryFiles(file);  // as a store does when it opens its file
    EXPECT_EQ(FileManager::contentsOfDirectoryAtPath(folder), expected);
    EXPECT_EQ(read(file), "stored");

    // The next write of the file removes them too.
    ASSERT_TRUE(FileManager::writeAtomically(folder + "/" + stale[0], "partial"));
    ASSERT_TRUE(FileManager::writeAtomically(file, "new"));
    EXPECT_EQ(FileManager::contentsOfDirectoryAtPath(folder), expected);
    // Closing the only descriptor drops the lock, so the same file now counts as stale and the
    // next cleanup takes it.
    close(live);
    FileManager::removeStaleTemporaryFiles(file);
    expected.erase(std::find(expected.begin(), expected.end(), ".store.live00"));
    EXPECT_EQ(FileManager::contentsOfDirectoryAtPath(folder), expected);
}

// Kills a writing child process 100 times at varying moments. After each kill the file must hold
// one whole content, and a single cleanup or write must clear what was left.
TEST_F(FileManagerTest, WritersKilledMidWriteLeaveNoTemporaryFileForLong) {
    const std::string folder = path("Documents");
    const std::string file = folder + "/state";
    // One mebibyte makes a write last long enough for the kill to land inside it.
    const std::string large(1 << 20, 'L');
    auto temporaryFiles = [&] {
        auto names = FileManager::contentsOfDirectoryAtPath(folder).value_or(std::vector<std::string>{});
        return size_t(
            std::count_if(names.begin(), names.end(), [](const auto& name) { return name.starts_with(".state."); }));
    };
    // The fixed seed repeats the same delays in each run, though scheduling still varies.
    std::mt19937 random(12345);
    int killedMidWrite = 0;
    for (int round = 0; round < 100; ++round) {
        pid_t writer = fork();
        ASSERT_GE(writer, 0);
        if (writer == 0) {  // writes a large and a small content in turn until it is killed
            // The child must not leave this loop, or it would carry on with the test as a second
            // process.
            for (int i = 0;; ++i) (void)FileManager::writeAtomically(file, i % 2 ? std::string_view("small") : large);
        }
        // A temporary file in the folder shows that the child has begun to write. The deadline
        // keeps a child that never gets there from hanging the test.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(vedtest::kHangSeconds);
        while (temporaryFiles() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        // A delay of 0 to 1999 microseconds spreads the kills over different stages of a write and
        // the gaps between writes.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 2000));
        kill(writer, SIGKILL);
        int status = 0;
        // Waiting comes before the files are looked at: once the child has ended, its descriptors
        // are closed and their locks gone, so its temporary file no longer passes for a live
        // writer's.
        ASSERT_EQ(waitpid(writer, &status, 0), writer);
        ASSERT_TRUE(WIFSIGNALED(status));

        std::string content = read(file);
        // Only round 0 can find no file, since that round ends by writing it.
        EXPECT_TRUE(content == "small" || content == large || content == "<missing>") << content.size();
        killedMidWrite += temporaryFiles() > 0;
        // The next time the file is opened or written, what the killed writer left goes.
        if (round % 2) {
            FileManager::removeStaleTemporaryFiles(file);
        } else {
            ASSERT_TRUE(FileManager::writeAtomically(file, "small"));
        }
        ASSERT_EQ(temporaryFiles(), 0u) << "round " << round;
    }
    // Without at least one leftover the cleanup checks above would have passed with nothing to
    // clean.
    EXPECT_GT(killedMidWrite, 0);
}

TEST_F(FileManagerTest, FailedWriteLeavesNothingAndReportsTheError) {
    Error error;
    EXPECT_FALSE(FileManager::writeAtomically(path("Documents/missing/file"), "x", &error));
    EXPECT_EQ(error.domain, NSCocoaErrorDomain);
    EXPECT_EQ(error.code, NSFileNoSuchFileError);
    // The empty listing shows that neither a temporary file nor the missing folder was created.
    EXPECT_EQ(FileManager::contentsOfDirectoryAtPath(path("Documents")), std::vector<std::string>{});
}

TEST_F(FileManagerTest, AFailingMoveMovesNothingOnceAndTheNextMoveWorks) {
    ASSERT_TRUE(FileManager::writeAtomically(path("Documents/m.txt"), "m"));
    // The hook is used up by the first move: the second one succeeds although the override is
    // still in scope.
    const ScopedOverride failure(FileManager::nextMoveFailureForTesting(), Error(NSCocoaErrorDomain, 513));
    Error error;
    EXPECT_FALSE(FileManager::moveItemAtPath(path("Documents/m.txt"), path("Library/m.txt"), &error));
    EXPECT_EQ(error.code, 513);
    EXPECT_EQ(read(path("Documents/m.txt")), "m");
    EXPECT_FALSE(FileManager::fileExistsAtPath(path("Library/m.txt")));
    EXPECT_TRUE(FileManager::moveItemAtPath(path("Documents/m.txt"), path("Library/m.txt")));
}

TEST_F(FileManagerTest, AFailingRemovalKeepsThatItemOnly) {
    ASSERT_TRUE(FileManager::writeAtomically(path("Documents/kept"), "k"));
    ASSERT_TRUE(FileManager::writeAtomically(path("Documents/other"), "o"));
    {
        // This hook names a path and holds until the block ends, so removing the other file works
        // meanwhile and the same removal works afterwards.
        const ScopedOverride failing(FileManager::failingRemovalPathForTesting(), path("Documents/kept"));
        Error error;
        EXPECT_FALSE(FileManager::removeItemAtPath(path("Documents/kept"), &error));
        EXPECT_EQ(error.code, 513);
        EXPECT_EQ(read(path("Documents/kept")), "k");
        EXPECT_TRUE(FileManager::removeItemAtPath(path("Documents/other")));
    }
    EXPECT_TRUE(FileManager::removeItemAtPath(path("Documents/kept")));
}

TEST_F(FileManagerTest, ADamagedFileMovesAsideWithItsCompanionsNeverOverAnotherFile) {
    const std::string file = path("Documents/store.db");
    // With this name taken, the first copy set aside below has to become store.db.corrupt.2.
    ASSERT_TRUE(FileManager::writeAtomically(file + ".corrupt", "an older damaged copy"));
    for (const auto& [name, bytes] : {std::pair{file, "damaged"}, {file + "-wal", "log"}, {file + "-shm", "index"}}) {
        ASSERT_TRUE(FileManager::writeAtomically(name, std::string_view(bytes)));
    }
    {
        // After a failed move the file and its log must still be together under their old names,
        // since a log parted from its file is of no use to it.
        const ScopedOverride failure(FileManager::nextMoveFailureForTesting(), Error(NSCocoaErrorDomain, 513));
        Error error;
        EXPECT_EQ(FileManager::moveDamagedFileAside(file, {"-wal", "-shm"}, &error), std::nullopt);
        EXPECT_EQ(error.code, 513);
        EXPECT_EQ(read(file), "damaged");
        EXPECT_EQ(read(file + "-wal"), "log");
    }
    // No -journal file exists, and a companion that is absent is passed over without an error. The
    // suffix goes after the new name, as in store.db.corrupt.2-wal, so the copy and its companions
    // still match.
    EXPECT_EQ(FileManager::moveDamagedFileAside(file, {"-wal", "-shm", "-journal"}), file + ".corrupt.2");
    EXPECT_EQ(read(file + ".corrupt"), "an older damaged copy");
    EXPECT_EQ(read(file + ".corrupt.2"), "damaged");
    EXPECT_EQ(read(file + ".corrupt.2-wal"), "log");
    EXPECT_EQ(read(file + ".corrupt.2-shm"), "index");
    for (const char* left : {"", "-wal", "-shm", "-journal", ".corrupt.2-journal"}) {
        EXPECT_FALSE(FileManager::fileExistsAtPath(file + left)) << left;
    }
    Error error;
    EXPECT_EQ(FileManager::moveDamagedFileAside(file, {}, &error), std::nullopt) << "no file";
    EXPECT_EQ(error.code, NSFileNoSuchFileError);

    // A log an earlier copy left at the next name stays, and that name is passed over: the
    // damaged file's own log goes with it, not in place of the old one.
    ASSERT_TRUE(FileManager::writeAtomically(file + ".corrupt.3-wal", "an older log"));
    for (const auto& [name, bytes] : {std::pair{file, "damaged again"}, {file + "-wal", "its log"}}) {
        ASSERT_TRUE(FileManager::writeAtomically(name, std::string_view(bytes)));
    }
    // The plain name and number 2 are taken by files and number 3 by a log, so 4 is the first
    // number free for the file and its companion.
    EXPECT_EQ(FileManager::moveDamagedFileAside(file, {"-wal"}), file + ".corrupt.4");
    EXPECT_EQ(read(file + ".corrupt.3-wal"), "an older log");
    EXPECT_EQ(read(file + ".corrupt.4"), "damaged again");
    EXPECT_EQ(read(file + ".corrupt.4-wal"), "its log");
    EXPECT_FALSE(FileManager::fileExistsAtPath(file + "-wal"));
}

TEST_F(FileManagerTest, AFailingReadReadsNothingFromThatPathOnly) {
    ASSERT_TRUE(FileManager::writeAtomically(path("Documents/a"), "a"));
    ASSERT_TRUE(FileManager::writeAtomically(path("Documents/b"), "b"));
    // The file exists and is readable, so the failure comes from the hook alone.
    const ScopedOverride failing(FileManager::failingReadPathForTesting(), path("Documents/a"));
    Error error;
    EXPECT_EQ(FileManager::contentsAtPath(path("Documents/a"), &error), std::nullopt);
    EXPECT_EQ(error.code, 256);
    EXPECT_EQ(read(path("Documents/b")), "b");
}

TEST_F(FileManagerTest, AtomicWriteSetsThePermissions) {
    const std::string file = path("Documents/secret");
    ASSERT_TRUE(FileManager::writeAtomically(file, "s", nullptr, 0600));
    struct stat info;
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    // st_mode also carries the file type, which the mask removes before the comparison.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(FileManagerTest, FileSystemAttributesAndWritability) {
    const std::string file = path("Documents/file");
    ASSERT_TRUE(FileManager::writeAtomically(file, std::string_view("x")));
    EXPECT_TRUE(FileManager::isWritableFileAtPath(file));
    EXPECT_FALSE(FileManager::isWritableFileAtPath(path("Documents/missing")));

    auto attributes = FileManager::attributesOfFileSystemForPath(file);
    ASSERT_TRUE(attributes);
    const uint64_t size = attributes->at(NSFileSystemSize).unsignedLongLongValue();
    EXPECT_GT(size, 0u);
    EXPECT_LE(attributes->at(NSFileSystemFreeSize).unsignedLongLongValue(), size);

    // The shift gives 5,242,880 bytes, a figure that does not depend on the real disk.
    const ScopedOverride freeSize(FileManager::fileSystemFreeSizeForTesting(), 5u << 20);
    EXPECT_EQ(FileManager::attributesOfFileSystemForPath(file)->at(NSFileSystemFreeSize), Value(uint64_t(5u << 20)));

    Error error;
    EXPECT_EQ(FileManager::attributesOfFileSystemForPath(path("Documents/missing"), &error), std::nullopt);
    EXPECT_TRUE(error);
}

TEST_F(FileManagerTest, DictionaryFilesRoundTripAndRefuseWhatIsNotADictionary) {
    const std::string file = path("Documents/settings.plist");
    Dictionary dictionary{{"name", Value("value")}, {"count", Value(-3)}, {"list", Value(Array{Value(true)})}};
    Error error;
    ASSERT_TRUE(FileManager::writeDictionary(file, dictionary, &error)) << error.description();
    EXPECT_EQ(FileManager::readDictionary(file), dictionary);

    // This is a well-formed property list whose root is an array, so it is refused for its type
    // and not for its syntax.
    auto array = Value(Array{Value(1)}).toPropertyList(Value::PropertyListFormat::XML);
    ASSERT_TRUE(array);
    const std::pair<const char*, std::optional<std::string>> refused[] = {
        {"missing", std::nullopt},
        {"malformed", "<?xml version=\"1.0\"?><plist><dict><key>a</key>"},
        {"empty", ""},
        {"array", std::string(array->begin(), array->end())},
    };
    for (const auto& [name, content] : refused) {
        const std::string candidate = path(std::string("Documents/") + name + ".plist");
        // No content means that the file is never created, whereas the empty string creates a file
        // of zero bytes.
        if (content) {
            ASSERT_TRUE(FileManager::writeAtomically(candidate, *content));
        }
        EXPECT_EQ(FileManager::readDictionary(candidate), std::nullopt) << name;
    }
}

// Both ways of keeping the flag: the extended attribute and the marker file used where
// the file system refuses one.
class BackupExclusionTest : public FileManagerTest, public testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        FileManagerTest::SetUp();
        // The parameter true makes extended attributes count as unsupported, which forces the
        // marker file. As a member the override lasts through the whole test body.
        unsupported_.emplace(FileManager::extendedAttributesUnsupportedForTesting(), GetParam());
    }

private:
    std::optional<ScopedOverride<bool>> unsupported_;
};

TEST_P(BackupExclusionTest, FlagRoundTripsAndFollowsTheFile) {
    const std::string file = path("Library/Application Support/data");
    Error error;
    // The answer has three states: no value for a missing file, otherwise false or true.
    EXPECT_EQ(FileManager::isExcludedFromBackup(file, &error), std::nullopt);
    EXPECT_EQ(error.code, NSFileReadNoSuchFileError);
    EXPECT_FALSE(FileManager::setExcludedFromBackup(file, true, &error));
    EXPECT_EQ(error.code, NSFileNoSuchFileError);

    ASSERT_TRUE(FileManager::writeAtomically(file, "one"));
    EXPECT_EQ(FileManager::isExcludedFromBackup(file), false);
    ASSERT_TRUE(FileManager::setExcludedFromBackup(file, true, &error)) << error.description();
    EXPECT_EQ(FileManager::isExcludedFromBackup(file), true);

    // An atomic write puts a new file in the old one's place, so a flag tied to the old file would
    // be lost unless it is carried over.
    ASSERT_TRUE(FileManager::writeAtomically(file, "two"));  // replaced file keeps the flag
    EXPECT_EQ(FileManager::isExcludedFromBackup(file), true);
    // With the marker file in use, this also requires that the marker does not appear in the
    // listing.
    EXPECT_EQ(FileManager::contentsOfDirectoryAtPath(path("Library/Application Support")),
              std::vector<std::string>{"data"});

    const std::string moved = path("Documents/data");
    ASSERT_TRUE(FileManager::moveItemAtPath(file, moved));
    EXPECT_EQ(FileManager::isExcludedFromBackup(moved), true);
    // A marker left behind at the old path would wrongly flag this new file.
    ASSERT_TRUE(FileManager::writeAtomically(file, "new file, same name"));
    EXPECT_EQ(FileManager::isExcludedFromBackup(file), false);

    ASSERT_TRUE(FileManager::setExcludedFromBackup(moved, false));
    EXPECT_EQ(FileManager::isExcludedFromBackup(moved), false);
    ASSERT_TRUE(FileManager::setExcludedFromBackup(moved, true));
    // Removal has to take the flag along, or the file recreated under the same name would inherit
    // it.
    ASSERT_TRUE(FileManager::removeItemAtPath(moved));
    ASSERT_TRUE(FileManager::writeAtomically(moved, "recreated"));
    EXPECT_EQ(FileManager::isExcludedFromBackup(moved), false);
}

// The last argument names the runs, so a failure reads as .../MarkerFile or .../ExtendedAttribute
// and not as a bare index.
INSTANTIATE_TEST_SUITE_P(Storage, BackupExclusionTest, testing::Values(false, true),
                         [](const auto& info) { return info.param ? "MarkerFile" : "ExtendedAttribute"; });

}  // namespace
