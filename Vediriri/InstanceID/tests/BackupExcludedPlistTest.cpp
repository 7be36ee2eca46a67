/*
 * Checks a property list file that is kept out of backups and cached in memory. The object chooses
 * between the Documents directory and the library's own directory when it is made, so the order of
 * createLibraryDirectory and makePlist decides what each test exercises. The tests compare the
 * object's answers with the files on disk, changing those files directly to tell cached contents
 * from fresh reads.
 */
#include <gtest/gtest.h>

#include "InstanceIDTestFixture.h"
#include "Vediriri/Core/VEDLogger.h"
#include "Vediriri/InstanceID/VIVUrudorodIZBackupExcludedPlist.h"
#include "platform/utilities/Logger.h"

namespace {

using foundation::Dictionary;
using foundation::FileManager;
using foundation::Value;

class BackupExcludedPlistTest : public vedtest::instanceid::InstanceIDTestFixture {
protected:
    std::string documentsFile() const { return foundation::Container::documentsPath() + "/g-checkin.plist"; }
    std::string supportFile() const {
        return foundation::Container::applicationSupportPath() + "/Vazuru/VediririInstanceID/g-checkin.plist";
    }
    // The directory is settled inside this call, so a test that wants the library's directory must
    // create it first.
    VIVUrudorodIZBackupExcludedPlist makePlist() { return {"g-checkin", kVIVUrudorodIZSubDirectoryName}; }
};

TEST_F(BackupExcludedPlistTest, WritesAreCachedAndExcludedFromBackupInTheLibrarysDirectory) {
    createLibraryDirectory();
    auto plist = makePlist();
    EXPECT_TRUE(plist.fileInStandardDirectory());
    EXPECT_FALSE(plist.doesFileExist());
    EXPECT_FALSE(plist.contentAsDictionary());

    Dictionary contents{{"key", Value("value")}, {"time", Value(int64_t(42))}};
    // The error starts out set, to show that a successful write clears it.
    foundation::Error error("stale", 1);
    ASSERT_TRUE(plist.writeDictionary(contents, &error));
    EXPECT_FALSE(error);
    EXPECT_EQ(FileManager::readDictionary(supportFile()), contents);
    EXPECT_EQ(FileManager::isExcludedFromBackup(supportFile()), true);
    EXPECT_EQ(plist.cachedPlistContents(), contents);
    ASSERT_TRUE(plist.writeDictionary(contents, nullptr));  // already excluded: still YES
    EXPECT_EQ(FileManager::isExcludedFromBackup(supportFile()), true);

    // Another object reads the file; the first keeps its cache whatever the file becomes.
    EXPECT_EQ(makePlist().contentAsDictionary(), contents);
    // The file is changed past the object, so the unchanged answer below can only come from its
    // cache.
    ASSERT_TRUE(FileManager::writeDictionary(supportFile(), {{"other", Value(1)}}));
    EXPECT_EQ(plist.contentAsDictionary(), contents);

    ASSERT_TRUE(plist.deleteFile(nullptr));
    EXPECT_FALSE(FileManager::fileExistsAtPath(supportFile()));
    EXPECT_FALSE(plist.cachedPlistContents());
    EXPECT_TRUE(plist.deleteFile(nullptr));  // nothing left to delete
}

TEST_F(BackupExcludedPlistTest, TheDirectoryIsChosenOnceAtCreation) {
    // Before the library's directory exists the Documents copy is used, for good.
    auto early = makePlist();
    EXPECT_FALSE(early.fileInStandardDirectory());
    ASSERT_TRUE(early.writeDictionary({{"where", Value("documents")}}, nullptr));
    EXPECT_TRUE(FileManager::fileExistsAtPath(documentsFile()));
    // The directory now exists, but early was made before it and goes on writing to Documents.
    createLibraryDirectory();
    ASSERT_TRUE(early.writeDictionary({{"where", Value("still documents")}}, nullptr));
    EXPECT_FALSE(FileManager::fileExistsAtPath(supportFile()));

    // Once it exists, a Documents-only file moves in.
    auto moved = makePlist();
    EXPECT_TRUE(moved.fileInStandardDirectory());
    // The file was moved, not copied: it is gone from Documents, and its contents are read from
    // the new place.
    EXPECT_FALSE(FileManager::fileExistsAtPath(documentsFile()));
    EXPECT_EQ(moved.contentAsDictionary(), (Dictionary{{"where", Value("still documents")}}));

    // With a copy in both places nothing moves and the Documents copy stays in use.
    ASSERT_TRUE(FileManager::writeDictionary(documentsFile(), {{"where", Value("documents again")}}));
    auto both = makePlist();
    EXPECT_FALSE(both.fileInStandardDirectory());
    EXPECT_EQ(both.contentAsDictionary(), (Dictionary{{"where", Value("documents again")}}));
    // The copy in the library's directory keeps its older contents, so making the object neither
    // overwrote nor merged anything.
    EXPECT_EQ(FileManager::readDictionary(supportFile()), (Dictionary{{"where", Value("still documents")}}));
}

TEST_F(BackupExcludedPlistTest, AFailedWriteAnswersNoWithItsErrorAndKeepsTheCache) {
    createLibraryDirectory();
    auto plist = makePlist();
    ASSERT_TRUE(plist.writeDictionary({{"kept", Value(true)}}, nullptr));
    ASSERT_TRUE(FileManager::removeItemAtPath(supportFile()));
    // Creating the subfolder also creates a directory at the plist's own path, which a file cannot
    // replace, so the next write has to fail.
    ASSERT_TRUE(FileManager::createDirectoryAtPath(supportFile() + "/blocker", true));  // a folder in the file's place

    VEDSetLoggerLevel(VEDLoggerLevelDebug);
    utilities::LoggerCapture capture;
    foundation::Error error;
    EXPECT_FALSE(plist.writeDictionary({{"lost", Value(true)}}, &error));
    EXPECT_TRUE(error) << "a failed save must not look like a success";
    // The cache takes new contents only after a successful save, so it still holds the last ones
    // written even though their file is gone.
    EXPECT_EQ(plist.cachedPlistContents(), (Dictionary{{"kept", Value(true)}}));
    ASSERT_TRUE(capture.containsCode("I-IID006000"));
    EXPECT_EQ(capture.entriesWithCode("I-IID006000")[0].message, "Failed to write to g-checkin.plist");
}

}  // namespace
