/*
 * Checks UserDefaults as a store of property-list values that keeps one file per domain in the
 * container's Library/Preferences folder. Tests write through the store and read the file back
 * with FileManager, or plant raw files and let the store come upon them. A domain is held in
 * memory once it has been read, so relaunch() is called where the next read must come from disk.
 * synchronize() is what retries a failed write and takes in what another process wrote.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <thread>

#include "platform/foundation/Container.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/UserDefaults.h"
#include "testing/AppFixture.h"
#include "testing/CleanEnvironment.h"

// POSIX leaves it to the program to declare this variable; the cross-process test copies the
// environment from it.
extern char** environ;

using namespace foundation;

namespace {

// Adds file helpers to the app fixture, so tests can inspect or plant a domain's file behind the
// store's back.
class UserDefaultsTest : public vedtest::AppFixture {
protected:
    // Uses the name as it stands, so a caller must pass the name as it appears on disk, such as
    // ".._.._escape".
    std::string preferencesFile(const std::string& name) const {
        return containerPath() + "/Library/Preferences/" + name + ".plist";
    }
    // Makes the folder first, because the store may not have written anything yet. A failed ASSERT
    // leaves only this helper; the calling test goes on.
    void writeRaw(const std::string& file, std::string_view bytes) {
        ASSERT_TRUE(FileManager::createDirectoryAtPath(containerPath() + "/Library/Preferences", true));
        ASSERT_TRUE(FileManager::writeAtomically(file, bytes));
    }
    // The marker text turns a missing file into a readable mismatch instead of a dereferenced
    // empty optional.
    std::string readRaw(const std::string& file) {
        auto bytes = FileManager::contentsAtPath(file);
        return bytes ? std::string(bytes->begin(), bytes->end()) : "<missing>";
    }
};

TEST_F(UserDefaultsTest, ValuesPersistInTheDomainsFileAcrossLaunches) {
    // Written before the defaults are first asked for, since the bundle identifier names the app
    // domain's file.
    writeInfoPlist({{"CFBundleIdentifier", Value("com.example.app")}});
    auto defaults = UserDefaults::standardUserDefaults();
    defaults->setObject(Value("https://example.test"), "BaseURL");
    defaults->setInteger(42, "Count");
    UserDefaults suite("group.shared");
    suite.setBool(true, "Flag");

    // On disk at once, without synchronize.
    EXPECT_EQ(FileManager::readDictionary(preferencesFile("com.example.app")),
              (Dictionary{{"BaseURL", Value("https://example.test")}, {"Count", Value(int64_t(42))}}));
    EXPECT_EQ(FileManager::readDictionary(preferencesFile("group.shared")), (Dictionary{{"Flag", Value(true)}}));

    // Drops the state held in memory, so the values below can only come from the files.
    relaunch();
    auto relaunched = UserDefaults::standardUserDefaults();
    EXPECT_NE(relaunched, defaults);
    EXPECT_EQ(relaunched->stringForKey("BaseURL"), "https://example.test");
    EXPECT_EQ(relaunched->integerForKey("Count"), 42);
    EXPECT_TRUE(UserDefaults("group.shared").boolForKey("Flag"));

    relaunched->setObject(Value(), "BaseURL");  // null removes
    relaunched->removeObjectForKey("Count");
    EXPECT_EQ(relaunched->objectForKey("BaseURL"), std::nullopt);
    // Removing the last key leaves a file with an empty dictionary, not a missing file.
    EXPECT_EQ(FileManager::readDictionary(preferencesFile("com.example.app")), Dictionary{});
}

// Finding a domain's file leaves the folder to the store, which makes it when it locks it.
TEST_F(UserDefaultsTest, ADomainFirstUsedInAContainerWithoutItsFolderMakesTheFolderItself) {
    (void)FileManager::removeItemAtPath(containerPath());  // a fresh install
    ASSERT_FALSE(FileManager::fileExistsAtPath(containerPath()));
    UserDefaults suite("group.shared");
    // A read with neither folder nor file simply finds nothing.
    EXPECT_EQ(suite.objectForKey("Flag"), std::nullopt);
    suite.setBool(true, "Flag");
    EXPECT_EQ(FileManager::readDictionary(preferencesFile("group.shared")), (Dictionary{{"Flag", Value(true)}}));

    // The domain is in memory by now, so this write cannot count on a first read to make the
    // folder; it has to be made again.
    ASSERT_TRUE(FileManager::removeItemAtPath(containerPath()));  // a reinstall, the domain already read
    suite.setBool(false, "Flag");
    EXPECT_EQ(FileManager::readDictionary(preferencesFile("group.shared")), (Dictionary{{"Flag", Value(false)}}));
}

TEST_F(UserDefaultsTest, WithoutABundleIdentifierTheAppDomainHasAFixedName) {
    // No Info.plist was written in this test, so there is no identifier and the file is called
    // "Application.plist".
    UserDefaults::standardUserDefaults()->setObject(Value("v"), "k");
    EXPECT_EQ(FileManager::readDictionary(preferencesFile("Application")), (Dictionary{{"k", Value("v")}}));
}

TEST_F(UserDefaultsTest, ObjectsOfOneDomainShareItsValues) {
    // Both objects exist before the write and neither synchronizes, so the values must belong to
    // the domain and not to the object.
    UserDefaults first("suite"), second("suite");
    first.setObject(Value("shared"), "key");
    EXPECT_EQ(second.stringForKey("key"), "shared");
}

TEST_F(UserDefaultsTest, TypedGettersAnswerOnlyForTheirKind) {
    auto defaults = UserDefaults::standardUserDefaults();
    const Data bytes{1, 2, 3};
    defaults->setObject(Value("text"), "string");
    defaults->setObject(Value(bytes), "data");
    defaults->setObject(Value(Array{Value(1)}), "array");
    defaults->setObject(Value(Dictionary{{"a", Value(1)}}), "dictionary");

    EXPECT_EQ(defaults->stringForKey("string"), "text");
    EXPECT_EQ(defaults->dataForKeyForTesting("data"), bytes);
    EXPECT_EQ(defaults->arrayForKey("array"), Array{Value(1)});
    EXPECT_EQ(defaults->dictionaryForKey("dictionary"), (Dictionary{{"a", Value(1)}}));
    // The loops ask each getter for the other kinds. None of them converts: a string getter gives
    // nothing for data instead of a text form of it.
    for (const char* key : {"data", "array", "dictionary", "absent"}) EXPECT_FALSE(defaults->stringForKey(key)) << key;
    for (const char* key : {"string", "array", "dictionary"}) EXPECT_FALSE(defaults->dataForKeyForTesting(key)) << key;
    for (const char* key : {"string", "data", "dictionary"}) EXPECT_FALSE(defaults->arrayForKey(key)) << key;
    for (const char* key : {"string", "data", "array"}) EXPECT_FALSE(defaults->dictionaryForKey(key)) << key;
}

TEST_F(UserDefaultsTest, NumberReadingsFollowThePlatform) {
    struct Case {
        const char* name;
        std::optional<Value> value;
        bool boolean;
        int64_t integer;
        double real;
    };
    // Reals are cut toward zero, so 2.75 reads as 2. Text is read by its leading number: "
    // 12.5abc" gives 12 and 12.5, while "YES" is true yet 0 as a number. The huge text stops at
    // INT64_MAX as an integer but keeps 1e20 as a double. Dates and arrays read as false and 0.
    const Case cases[] = {
        {"absent", std::nullopt, false, 0, 0}, {"true", Value(true), true, 1, 1},
        {"integer", Value(-7), true, -7, -7},  {"real", Value(2.75), true, 2, 2.75},
        {"YES", Value("YES"), true, 0, 0},     {"true text", Value("True"), true, 0, 0},
        {"1", Value("1"), true, 1, 1},         {"numeric text", Value(" 12.5abc"), true, 12, 12.5},
        {"NO", Value("NO"), false, 0, 0},      {"zero text", Value("0"), false, 0, 0},
        {"word", Value("maybe"), false, 0, 0}, {"huge", Value("99999999999999999999"), true, INT64_MAX, 1e20},
        {"date", Value(Date(5)), false, 0, 0}, {"array", Value(Array{Value(1)}), false, 0, 0},
    };
    auto defaults = UserDefaults::standardUserDefaults();
    for (const auto& c : cases) {
        // The "absent" row stores nothing, which shows the answers for a missing key.
        if (c.value) defaults->setObject(*c.value, c.name);
        EXPECT_EQ(defaults->boolForKey(c.name), c.boolean) << c.name;
        EXPECT_EQ(defaults->integerForKey(c.name), c.integer) << c.name;
        EXPECT_DOUBLE_EQ(defaults->doubleForKey(c.name), c.real) << c.name;
    }
}

TEST_F(UserDefaultsTest, LookupSearchesTheSuiteThenTheAppThenRegistrations) {
    auto app = UserDefaults::standardUserDefaults();
    UserDefaults suite("suite");
    app->setObject(Value("app"), "inApp");
    app->setObject(Value("app"), "inBoth");
    suite.setObject(Value("suite"), "inBoth");
    // Registered values are the last resort, so "inBoth" from here stays hidden behind the suite's
    // own value. The second call replaces 1 with 2 for the same key.
    suite.registerDefaultsForTesting({{"inBoth", Value("registered")}, {"onlyRegistered", Value(1)}});
    suite.registerDefaultsForTesting({{"onlyRegistered", Value(2)}});

    EXPECT_EQ(suite.stringForKey("inApp"), "app");
    EXPECT_EQ(suite.stringForKey("inBoth"), "suite");
    EXPECT_EQ(suite.integerForKey("onlyRegistered"), 2);
    EXPECT_EQ(app->objectForKey("onlyRegistered"), std::nullopt);  // registrations are per object
    // The merged view holds each key once, with the value that a lookup would find.
    EXPECT_EQ(suite.dictionaryRepresentationForTesting(),
              (Dictionary{{"inApp", Value("app")}, {"inBoth", Value("suite")}, {"onlyRegistered", Value(2)}}));
    // Only the suite's own values reach its file; those of the app and the registered ones are
    // looked up, not copied.
    EXPECT_EQ(FileManager::readDictionary(preferencesFile("suite")), (Dictionary{{"inBoth", Value("suite")}}));
    // Removing the suite's value uncovers the next in line, the app's "app", before the registered
    // one.
    suite.removeObjectForKey("inBoth");
    EXPECT_EQ(suite.stringForKey("inBoth"), "app");
}

TEST_F(UserDefaultsTest, ValuesThatAreNotPropertyListsAreRefused) {
    auto defaults = UserDefaults::standardUserDefaults();
    // A foreign object, a null in an array and a null two dictionaries deep: the check has to walk
    // down into containers. Only a null passed directly has a meaning, that of removing the key.
    const Value refused[] = {
        Value::object(std::make_shared<int>(1)),
        Value(Array{Value(1), Value()}),
        Value(Dictionary{{"inner", Value(Dictionary{{"null", Value()}})}}),
    };
    for (const auto& value : refused) {
        EXPECT_THROW(defaults->setObject(value, "key"), Exception);
    }
    // The refusal comes before any change, so no part of a refused value is left behind.
    EXPECT_EQ(defaults->objectForKey("key"), std::nullopt);
}

TEST_F(UserDefaultsTest, PersistentDomainsOfOtherSuites) {
    UserDefaults("measurement").setObject(Value(1), "a");
    auto defaults = UserDefaults::standardUserDefaults();
    EXPECT_EQ(defaults->persistentDomainForNameForTesting("measurement"), (Dictionary{{"a", Value(1)}}));
    // A domain without stored values answers with nothing, not with an empty dictionary.
    EXPECT_EQ(defaults->persistentDomainForNameForTesting("never-written"), std::nullopt);
    // Must clear the values in memory along with the file, or the new object below would still
    // find "a".
    defaults->removePersistentDomainForName("measurement");
    EXPECT_FALSE(FileManager::fileExistsAtPath(preferencesFile("measurement")));
    EXPECT_EQ(UserDefaults("measurement").objectForKey("a"), std::nullopt);
}

TEST_F(UserDefaultsTest, SuiteNamesCannotLeaveThePreferencesFolder) {
    // Slashes in the name become underscores. Taken literally, "../../escape" would climb from
    // Library/Preferences to the container itself, which is where the first check looks.
    UserDefaults("../../escape").setObject(Value(1), "a");
    EXPECT_FALSE(FileManager::fileExistsAtPath(containerPath() + "/escape.plist"));
    EXPECT_TRUE(FileManager::fileExistsAtPath(preferencesFile(".._.._escape")));
}

TEST_F(UserDefaultsTest, CorruptFileGivesAnEmptyDomainAndIsKeptAside) {
    const std::string file = preferencesFile("Application");
    // Starts with the marker of a binary property list, so looking at the header alone would not
    // reveal the damage.
    const std::string garbage = "bplist00\x01\x02 not really";
    writeRaw(file, garbage);
    // Set up before the first access, because reading the domain is what logs the line.
    LogCapture log;
    auto defaults = UserDefaults::standardUserDefaults();
    EXPECT_EQ(defaults->objectForKey("anything"), std::nullopt);
    EXPECT_EQ(defaults->dictionaryRepresentationForTesting(), Dictionary{});
    // Two reads of the damaged domain give one line, which names the file.
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.contains(file));

    defaults->setObject(Value("fresh"), "key");
    EXPECT_EQ(readRaw(file + ".corrupt"), garbage);
    EXPECT_EQ(FileManager::readDictionary(file), (Dictionary{{"key", Value("fresh")}}));

    // A second corrupt file does not replace the first one kept aside.
    writeRaw(file, "second garbage");
    // Without this the store would answer from memory and not notice the file planted underneath
    // it.
    relaunch();
    EXPECT_EQ(UserDefaults::standardUserDefaults()->objectForKey("key"), std::nullopt);
    EXPECT_EQ(readRaw(file + ".corrupt"), garbage);
    EXPECT_EQ(readRaw(file + ".corrupt.2"), "second garbage");
    EXPECT_EQ(log.lines().size(), 2u);
}

TEST_F(UserDefaultsTest, TemporaryFilesOfAKilledWriterGoWhenTheDomainIsRead) {
    const std::string file = preferencesFile("Application");
    auto bytes = Value(Dictionary{{"key", Value("kept")}}).toPropertyList(Value::PropertyListFormat::Binary);
    writeRaw(file, std::string(bytes->begin(), bytes->end()));
    // Shaped like a writer's temporary file: a dot, the domain's file name and a random ending.
    const std::string stale = containerPath() + "/Library/Preferences/.Application.plist.Q7x2Lp";
    writeRaw(stale, "partial copy");
    // This read does the cleaning up, so it must come before the check that the file is gone.
    EXPECT_EQ(UserDefaults::standardUserDefaults()->stringForKey("key"), "kept");
    EXPECT_FALSE(FileManager::fileExistsAtPath(stale));
}

TEST_F(UserDefaultsTest, CorruptFileThatCannotBeKeptAsideIsNeverOverwritten) {
    const std::string file = preferencesFile("Application");
    writeRaw(file + ".corrupt", "old copy");
    // Together with ".corrupt" this takes up all 100 names, ".corrupt.2" to ".corrupt.100",
    // leaving nowhere to move the damaged file.
    for (int copy = 2; copy <= 100; ++copy) writeRaw(file + ".corrupt." + std::to_string(copy), "old copy");
    writeRaw(file, "garbage");
    LogCapture log;
    auto defaults = UserDefaults::standardUserDefaults();
    defaults->setObject(Value("value"), "key");
    EXPECT_EQ(defaults->stringForKey("key"), "value");  // kept in memory
    // Reports failure for as long as the new value exists only in memory.
    EXPECT_FALSE(defaults->synchronize());
    EXPECT_EQ(readRaw(file), "garbage");
    EXPECT_EQ(log.lines().size(), 1u);

    ASSERT_TRUE(FileManager::removeItemAtPath(file + ".corrupt.7"));  // room again
    // The retry first moves the damaged file to the one free name, 7, and then writes the value
    // kept in memory.
    EXPECT_TRUE(defaults->synchronize());
    EXPECT_EQ(readRaw(file + ".corrupt.7"), "garbage");
    EXPECT_EQ(FileManager::readDictionary(file), (Dictionary{{"key", Value("value")}}));
}

TEST_F(UserDefaultsTest, FileThatIsNotADictionaryCountsAsCorrupt) {
    const std::string file = preferencesFile("Application");
    // A well-formed property list, but with an array at the top. Parsing succeeds, so the store
    // must also check the kind of the root value.
    auto array = Value(Array{Value("x")}).toPropertyList(Value::PropertyListFormat::XML);
    ASSERT_TRUE(array);
    writeRaw(file, std::string(array->begin(), array->end()));
    LogCapture log;
    EXPECT_EQ(UserDefaults::standardUserDefaults()->objectForKey("x"), std::nullopt);
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(FileManager::fileExistsAtPath(file + ".corrupt"));
}

TEST_F(UserDefaultsTest, AFailedWriteIsKeptAndWrittenLater) {
    auto defaults = UserDefaults::standardUserDefaults();
    defaults->setObject(Value("before"), "old");
    // A file takes the preferences folder's place for a while: nothing can be written.
    const std::string folder = containerPath() + "/Library/Preferences";
    // Moved, not deleted, so that the file holding "old" can come back later.
    ASSERT_TRUE(FileManager::moveItemAtPath(folder, folder + "-away"));
    ASSERT_TRUE(FileManager::writeAtomically(folder, "blocking"));
    LogCapture log;
    defaults->setObject(Value("after"), "new");
    EXPECT_EQ(defaults->stringForKey("new"), "after");
    EXPECT_FALSE(defaults->synchronize());
    EXPECT_EQ(log.lines().size(), 1u);  // one line for the failing stretch, not one per attempt

    // The blocking file has to go before the folder can take its name again.
    ASSERT_TRUE(FileManager::removeItemAtPath(folder));
    ASSERT_TRUE(FileManager::moveItemAtPath(folder + "-away", folder));
    EXPECT_TRUE(defaults->synchronize());
    // The late write holds both keys: the one from before the failure and the one kept in memory
    // during it.
    EXPECT_EQ(FileManager::readDictionary(folder + "/Application.plist"),
              (Dictionary{{"old", Value("before")}, {"new", Value("after")}}));
}

TEST_F(UserDefaultsTest, ConcurrentWritersLoseNothing) {
    auto defaults = UserDefaults::standardUserDefaults();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // Takes t by value, as the loop changes it while the threads run.
        threads.emplace_back([t] {
            UserDefaults own;  // another object on the same domain
            auto shared = UserDefaults::standardUserDefaults();
            // Odd numbers go through the thread's own object and even ones through the shared one,
            // but each is read back through the shared one. A write must therefore be visible to
            // both at once.
            for (int i = 0; i < 20; ++i) {
                std::string key = "t" + std::to_string(t) + "-" + std::to_string(i);
                (i % 2 ? own : *shared).setInteger(i, key);
                EXPECT_EQ(shared->integerForKey(key), i);
            }
        });
    }
    // All writers must be done before the file is counted.
    for (auto& thread : threads) thread.join();
    auto file = FileManager::readDictionary(preferencesFile("Application"));
    ASSERT_TRUE(file);
    // 4 threads with 20 keys each, "t0-0" to "t3-19", make 80 different keys. A writer that saved
    // an outdated copy of the domain would drop some of them.
    EXPECT_EQ(file->size(), 80u);
    EXPECT_EQ(defaults->dictionaryRepresentationForTesting().size(), 80u);
}

// Run only as the child of CrossProcess below: checks what the parent wrote and writes
// an answer, in the container and main bundle that the environment names.
TEST(UserDefaultsChild, DISABLED_ReadAndAnswer) {
    auto defaults = UserDefaults::standardUserDefaults();
    // A failed check shows up in the child's exit status, which is all the parent sees of it.
    ASSERT_EQ(defaults->stringForKey("fromParent"), "hello child");
    defaults->setObject(Value("hello parent"), "fromChild");
}

TEST_F(UserDefaultsTest, AValueWrittenByOneProcessIsReadByAnother) {
    writeInfoPlist({{"CFBundleIdentifier", Value("com.example.app")}});
    auto defaults = UserDefaults::standardUserDefaults();
    defaults->setObject(Value("hello child"), "fromParent");
    defaults->setObject(Value("kept"), "untouched");

    // The vector below holds bare pointers into these strings, so they must stay alive and
    // unchanged until the child has been spawned.
    std::string containerVariable = "VED_CONTAINER=" + containerPath();
    std::string bundleVariable = "VED_BUNDLE=" + bundlePath();
    std::vector<char*> environment;
    // Leaves out inherited entries for the two variables, since with duplicates the child might
    // find the old value first.
    for (char** entry = environ; *entry; ++entry) {
        std::string_view text = *entry;
        if (!text.starts_with("VED_CONTAINER=") && !text.starts_with("VED_BUNDLE=")) environment.push_back(*entry);
    }
    environment.push_back(containerVariable.data());
    environment.push_back(bundleVariable.data());
    std::string chosen = std::string(vedtest::kChildEnvironmentVariable) + "=1";  // the child's main keeps them
    environment.push_back(chosen.data());
    // posix_spawn finds the end of the environment by this null pointer.
    environment.push_back(nullptr);
    // On Linux this names the running program, so the child is the same test binary, narrowed to
    // one test by the filter.
    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=UserDefaultsChild.DISABLED_ReadAndAnswer";
    std::string alsoDisabled = "--gtest_also_run_disabled_tests";
    char* arguments[] = {program.data(), filter.data(), alsoDisabled.data(), nullptr};
    posix_spawn_file_actions_t quiet;  // the child's test report would only clutter ours
    posix_spawn_file_actions_init(&quiet);
    // Redirects only descriptor 1, the standard output; error output still appears.
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    int spawned = posix_spawn(&child, program.c_str(), &quiet, nullptr, arguments, environment.data());
    posix_spawn_file_actions_destroy(&quiet);
    // posix_spawn returns the error number itself, and 0 means success.
    ASSERT_EQ(spawned, 0);
    int status = 0;
    // Waits for the child to end, so its answer is in the file before it is looked for.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;

    EXPECT_EQ(defaults->stringForKey("fromChild"), std::nullopt);  // not yet taken in
    // Reads the file again and merges the child's key into the values in memory.
    EXPECT_TRUE(defaults->synchronize());
    EXPECT_EQ(defaults->stringForKey("fromChild"), "hello parent");
    defaults->setObject(Value("again"), "fromParent");  // a later write keeps the child's key
    // All three keys must be there: writing back only what this process had set would have erased
    // "fromChild".
    EXPECT_EQ(FileManager::readDictionary(preferencesFile("com.example.app")),
              (Dictionary{
                  {"fromParent", Value("again")}, {"untouched", Value("kept")}, {"fromChild", Value("hello parent")}}));
}

}  // namespace
