/*
 * Exercises a preferences store with two interchangeable back ends, from key checks through the
 * delayed write to disk to the exclusion of its file from backup, and then the helpers that build
 * file paths and delete files. A write is visible in memory at once, while the synchronise that
 * brings it to disk follows a second after the last change. Since a synchronise is hard to observe
 * directly, several tests force writes or exclusions to fail and count the log entries that
 * result. The tests share one suite name and therefore one file, so a loop that reuses them clears
 * the log, the file or the cached choice between rounds where leftovers would count.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>

#include "measurement/foundation/DAVError.h"
#include "measurement/foundation/DAVFilePaths.h"
#include "measurement/foundation/DAVUserDefaults.h"
#include "measurement/foundation/tests/MeasurementFixture.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/PreferencesFile.h"
#include "platform/foundation/UserDefaults.h"

namespace vedtest::measurement {
namespace {

// Doubles as the file name: the suite lives in the preferences folder under this name plus
// ".plist".
constexpr const char kSuite[] = "com.vazuru.doz.measurement";

// Adds helpers that look at the suite's file on disk, so that tests can compare it with what the
// store reports about itself.
class MeasurementUserDefaultsTest : public MeasurementFixture {
protected:
    std::string suitePath() const { return foundation::Container::preferencesPath() + "/" + kSuite + ".plist"; }
    // A missing answer reads as not excluded, so false here does not prove that the file exists.
    bool suiteFileExcluded() const {
        return foundation::FileManager::isExcludedFromBackup(suitePath()).value_or(false);
    }
    // The suite on the back end asked for.
    static std::shared_ptr<DAVUserDefaults> suite(bool preferencesFunctions) {
        auto defaults = DAVUserDefaults::create(kSuite);
        // Overrides, for this instance, the choice that create() took from the process-wide
        // setting.
        defaults->setUseCFPreferencesLibrary(preferencesFunctions);
        return defaults;
    }
};

// Walks through the possible settings and checks both the process-wide answer and the one a new
// instance starts with.
TEST_F(MeasurementUserDefaultsTest, InfoPlistChoosesTheBackEndOncePerProcess) {
    struct Case {
        std::optional<foundation::Value> setting;
        bool preferencesFunctions;
    };
    // An absent key and a string both give the preferences functions, even the string "NO", which
    // is not read as a boolean. Numbers count as booleans: 0 turns the functions off and 2.5 turns
    // them on.
    const Case cases[] = {{std::nullopt, true},
                          {foundation::Value("NO"), true},
                          {foundation::Value(false), false},
                          {foundation::Value(true), true},
                          {foundation::Value(0), false},
                          {foundation::Value(2.5), true}};
    for (const auto& c : cases) {
        foundation::Dictionary info{{"CFBundleIdentifier", foundation::Value("com.example.app")}};
        // The first row leaves the key out altogether, which differs from storing a null value.
        if (c.setting) info.emplace("UseCFPreferencesLibrary", *c.setting);
        writeInfoPlist(info);
        // Drops the choice cached by the previous row. Without this the third row, which expects
        // false, would still see the true chosen for the first.
        DAVUserDefaults::resetForTesting();
        EXPECT_EQ(DAVUserDefaults::userPreferenceEnabled(), c.preferencesFunctions)
            << (c.setting ? c.setting->description() : "absent");
        EXPECT_EQ(DAVUserDefaults::create(kSuite)->useCFPreferencesLibrary(), c.preferencesFunctions);
        // The setting is flipped without a reset, so an answer that stays the same proves that the
        // property list is not consulted again.
        writeInfoPlist({{"UseCFPreferencesLibrary", foundation::Value(!c.preferencesFunctions)}});
        EXPECT_EQ(DAVUserDefaults::userPreferenceEnabled(), c.preferencesFunctions) << "chosen once";
    }
}

// Invalid input must leave no value behind and must not start the delayed synchronise. Failing
// writes turn a synchronise into a log entry, so a count of zero at the end shows that none ran.
TEST_F(MeasurementUserDefaultsTest, RefusedKeysAndValuesStoreAndScheduleNothing) {
    const foundation::ScopedOverride writesFail(foundation::PreferencesFile::writesFailForTesting(),
                                                true);  // a synchronise would log 41004
    auto defaults = DAVUserDefaults::create(kSuite);
    // The empty key is refused for reading and for writing, which accounts for the single entries
    // under 41001 and 41002.
    EXPECT_EQ(defaults->objectForKey(""), std::nullopt);
    defaults->setObject(foundation::Value(1), "");
    // A null Value is refused as invalid, unlike std::nullopt, which removes the key.
    defaults->setObject(foundation::Value(), "null");
    defaults->setObject(foundation::Value::object(std::make_shared<int>(5)), "object");
    // Longer than the one-second delay, so a wrongly scheduled synchronise would have run by now.
    wait(2);

    EXPECT_EQ(logged("I-ZUD041001"), 1u);
    EXPECT_EQ(logged("I-ZUD041002"), 1u);
    // Two entries, for the null and for the wrapped object, in call order. That is why entry 0
    // below ends in <null>.
    ASSERT_EQ(logged("I-ZUD041003"), 2u);
    EXPECT_EQ(log_.entriesWithCode("I-ZUD041003")[0].message,
              "Cannot set invalid object to user defaults. Must be a string or number or an array. Value <null>");
    EXPECT_EQ(log_.entriesWithCode("I-ZUD041003")[0].service, "<ZodAzevazirodo>");
    EXPECT_FALSE(log_.entriesWithCode("I-ZUD041003")[0].forced);
    EXPECT_EQ(defaults->objectForKey("null"), std::nullopt);
    EXPECT_EQ(defaults->objectForKey("object"), std::nullopt);
    EXPECT_EQ(logged("I-ZUD041004"), 0u);
}

// Each write pushes the synchronise back to one second after itself, so ten writes cost one trip
// to disk.
TEST_F(MeasurementUserDefaultsTest, ABurstOfWritesEndsInOneSynchroniseOneSecondAfterTheLast) {
    // A failed write logs 41004, which makes each synchronise countable.
    const foundation::ScopedOverride writesFail(foundation::PreferencesFile::writesFailForTesting(), true);
    auto writer = dispatch::Queue::create("writer");
    for (bool fromQueue : {false, true}) {
        SCOPED_TRACE(fromQueue ? "from a serial queue" : "from the main thread");
        // The second round would otherwise also count the entry left by the first.
        log_.clear();
        auto defaults = DAVUserDefaults::create(kSuite);
        for (int i = 0; i < 10; ++i) {
            // Capturing the loop variable by reference is fine because sync() returns after the
            // block has run, before the variable changes.
            auto write = [&] { defaults->setInteger(i, "count"); };
            fromQueue ? writer->sync(write) : write();
            wait(0.1);
        }
        // The loop ended 0.1 s after the last write, so this reaches 0.99 s, just short of the
        // delay. The 0.02 s that follow reach 1.01 s, just past it.
        wait(0.89);
        EXPECT_EQ(logged("I-ZUD041004"), 0u);
        wait(0.02);
        ASSERT_EQ(logged("I-ZUD041004"), 1u);
        EXPECT_EQ(log_.entriesWithCode("I-ZUD041004")[0].level, utilities::VZULoggerLevelError);
        // A failed synchronise is not repeated by itself: the count stays at one until something
        // else is written.
        wait(5);
        EXPECT_EQ(logged("I-ZUD041004"), 1u);
        EXPECT_EQ(defaults->integerForKey("count"), 9);  // kept in memory meanwhile
    }
}

// Exclusion needs a file to act on, so it happens at the first synchronise that finds one and is
// then remembered.
TEST_F(MeasurementUserDefaultsTest, TheSuiteFileIsExcludedFromBackupOnceItExists) {
    auto defaults = DAVUserDefaults::create(kSuite);
    // With nothing stored this creates no file, and the flag must stay false so that a later
    // synchronise still does the work.
    defaults->synchronize();
    EXPECT_FALSE(defaults->isPreferenceFileExcluded());
    EXPECT_FALSE(foundation::FileManager::fileExistsAtPath(suitePath()));

    defaults->setObject(foundation::Value("v"), "k");
    // The write has so far only scheduled the synchronise, which is the step that excludes the
    // file.
    EXPECT_FALSE(suiteFileExcluded());
    wait(1.0);
    EXPECT_TRUE(defaults->isPreferenceFileExcluded());
    EXPECT_TRUE(suiteFileExcluded());

    const foundation::ScopedOverride exclusionFails(foundation::FileManager::backupExclusionFailsForTesting(),
                                                    true);  // a second attempt would log 41000
    defaults->synchronize();
    EXPECT_EQ(logged("I-ZUD041000"), 0u);
}

// The flag may be set only after a successful exclusion, otherwise one failure would leave the
// file in backups for good.
TEST_F(MeasurementUserDefaultsTest, AFailedExclusionLogsAndIsTriedAgainAtTheNextSynchronise) {
    auto defaults = DAVUserDefaults::create(kSuite);
    defaults->setObject(foundation::Value("v"), "k");
    {
        // The braces end the forced failure before the second synchronise, which then succeeds.
        const foundation::ScopedOverride exclusionFails(foundation::FileManager::backupExclusionFailsForTesting(),
                                                        true);
        defaults->synchronize();
        ASSERT_EQ(logged("I-ZUD041000"), 1u);
        EXPECT_NE(log_.entriesWithCode("I-ZUD041000")[0].message.find(
                      "Failed to exclude preferences file from backup. Error code Error Domain=NSCocoaErrorDomain"),
                  std::string::npos);
        EXPECT_FALSE(defaults->isPreferenceFileExcluded());
    }
    defaults->synchronize();
    EXPECT_TRUE(defaults->isPreferenceFileExcluded());
    EXPECT_TRUE(suiteFileExcluded());
}

// The shared instance works on the app's own preferences file, whose place in backups is for the
// app to decide.
TEST_F(MeasurementUserDefaultsTest, TheSharedInstanceNeverExcludesTheAppsPreferences) {
    auto standard = DAVUserDefaults::standardUserDefaults();
    EXPECT_EQ(standard, DAVUserDefaults::standardUserDefaults());
    // Reported as excluded before anything is written, although the file on disk is not, as the
    // check further down shows.
    EXPECT_TRUE(standard->isPreferenceFileExcluded());
    standard->setBool(true, "flag");
    wait(1.0);
    standard->synchronize();
    std::string appDomain = foundation::Container::preferencesPath() + "/Application.plist";
    ASSERT_TRUE(foundation::FileManager::fileExistsAtPath(appDomain));
    // Compares the optional itself with false, so a missing answer fails here, unlike in
    // suiteFileExcluded().
    EXPECT_EQ(foundation::FileManager::isExcludedFromBackup(appDomain), false);
    EXPECT_EQ(foundation::UserDefaults::standardUserDefaults()->objectForKey("flag"), foundation::Value(true));
}

// Writes one key through each back end and reads both keys through both, with no synchronise in
// between.
TEST_F(MeasurementUserDefaultsTest, BothBackEndsShareTheSuiteAndNeitherFallsBackToTheAppDomain) {
    // Stored in the app's domain alone, so finding it through a suite instance would reveal a
    // fallback.
    foundation::UserDefaults::standardUserDefaults()->setObject(foundation::Value("app"), "appKey");
    auto functions = suite(true);
    auto wrapped = suite(false);
    functions->setObject(foundation::Value(1), "fromFunctions");
    wrapped->setObject(foundation::Value(2), "fromWrapped");
    for (const auto& defaults : {functions, wrapped}) {
        EXPECT_EQ(defaults->objectForKey("fromFunctions"), foundation::Value(1));
        EXPECT_EQ(defaults->objectForKey("fromWrapped"), foundation::Value(2));
        EXPECT_EQ(defaults->objectForKey("appKey"), std::nullopt);
    }
    // The app's own preferences: the standard instance sees the platform's standard object.
    EXPECT_EQ(DAVUserDefaults::standardUserDefaults()->objectForKey("appKey"), foundation::Value("app"));
}

// With the preferences functions, removing an empty key logs 41002 and a removal schedules a
// synchronise. The wrapped user defaults do neither.
TEST_F(MeasurementUserDefaultsTest, RemovalKeepsItsBackEndAsymmetry) {
    for (bool preferencesFunctions : {true, false}) {
        // The first round leaves an excluded file behind, which would make the second round look
        // as if it had synchronised.
        SCOPED_TRACE(preferencesFunctions ? "preferences functions" : "wrapped user defaults");
        (void)foundation::FileManager::removeItemAtPath(suitePath());             // if any
        // Written past DAVUserDefaults, so if the file ends up excluded, the removal must have
        // caused it.
        foundation::UserDefaults(kSuite).setObject(foundation::Value("v"), "k");  // the file, not excluded
        log_.clear();
        auto defaults = suite(preferencesFunctions);
        defaults->removeObjectForKey("");
        defaults->removeObjectForKey("k");
        wait(1.5);
        EXPECT_EQ(defaults->objectForKey("k"), std::nullopt);
        EXPECT_EQ(logged("I-ZUD041002"), preferencesFunctions ? 1u : 0u);
        EXPECT_EQ(suiteFileExcluded(), preferencesFunctions) << "a synchronise was scheduled";
    }
}

// Missing keys read as zero or false, and typed getters convert what is stored: the text "12"
// reads as the integer 12, and 2.5 as the integer 2.
TEST_F(MeasurementUserDefaultsTest, ValuesReadAsThePlatformReadsThem) {
    auto defaults = DAVUserDefaults::create(kSuite);
    EXPECT_EQ(defaults->integerForKey("missing"), 0);
    EXPECT_FALSE(defaults->boolForKey("missing"));
    defaults->setObject(foundation::Value("12"), "text");
    EXPECT_EQ(defaults->integerForKey("text"), 12);
    EXPECT_EQ(defaults->doubleForKey("text"), 12.0);
    defaults->setDouble(2.5, "number");
    // The string getter is the exception: it hands back the stored number unconverted.
    EXPECT_EQ(defaults->stringForKey("number"), foundation::Value(2.5));
    EXPECT_EQ(defaults->integerForKey("number"), 2);
    EXPECT_FLOAT_EQ(defaults->floatForKey("number"), 2.5f);
    defaults->setObject(foundation::Array{foundation::Value(1)}, "array");
    defaults->setObject(foundation::Value(foundation::Date(5)), "date");
    defaults->setObject(foundation::Value(foundation::Data{1, 2}), "data");
    EXPECT_EQ(defaults->arrayForKey("array"), foundation::Value(foundation::Array{foundation::Value(1)}));
    EXPECT_EQ(defaults->objectForKey("date"), foundation::Value(foundation::Date(5)));
    // Setting std::nullopt removes the key instead of being refused.
    defaults->setObject(std::nullopt, "number");
    EXPECT_EQ(defaults->objectForKey("number"), std::nullopt);
}

TEST_F(MeasurementUserDefaultsTest, ClearingRemovesEveryKeyAndAnEmptySuiteIsLeftAlone) {
    {
        const foundation::ScopedOverride writesFail(foundation::PreferencesFile::writesFailForTesting(), true);
        auto defaults = DAVUserDefaults::create(kSuite);
        // There are no keys to remove, so no synchronise may follow. Writes are made to fail so
        // that one would show up as 41004.
        defaults->clearAllData();
        wait(1.5);
        EXPECT_EQ(logged("I-ZUD041004"), 0u) << "nothing scheduled for an empty suite";
    }

    // Clearing has to work on both back ends. The second round stores its keys again, so it does
    // not depend on the first.
    for (bool preferencesFunctions : {true, false}) {
        auto store = suite(preferencesFunctions);
        store->setInteger(1, "a");
        store->setInteger(2, "b");
        store->clearAllData();
        EXPECT_EQ(store->objectForKey("a"), std::nullopt);
        EXPECT_EQ(store->objectForKey("b"), std::nullopt);
    }
}

// Pins the exact locations, since a changed path would cut an installed app off from its stored
// data. Empty names give an empty path and log nothing.
TEST_F(MeasurementUserDefaultsTest, FilePaths) {
    const std::string root = foundation::Container::rootPath();
    EXPECT_EQ(DAVFilePathForPreferencesName(kSuite), root + "/Library/Preferences/com.vazuru.doz.measurement.plist");
    EXPECT_EQ(DAVFilePathForDatabaseName(kDAVDatabaseFileName),
              root + "/Library/Application Support/Vazuru/Measurement/vazuru-app-measurement.sql");
    EXPECT_EQ(DAVFilePathForPreferencesName(""), "");
    EXPECT_EQ(DAVFilePathForDatabaseName(""), "");
    EXPECT_TRUE(log_.entries().empty());
}

// Errors come from two places: an empty path is refused with the measurement domain and code 1,
// while a missing file brings the platform's own Cocoa error.
TEST_F(MeasurementUserDefaultsTest, DeletingAFile) {
    foundation::Error error;
    EXPECT_FALSE(DAVDeleteFile("", &error));
    EXPECT_EQ(error.domain, kDAVErrorDomain);
    EXPECT_EQ(error.code, 1);
    EXPECT_EQ(error.localizedDescription(), "Received empty path for deleting file");

    // Nothing has been created at this path yet, so the first attempt fails and the same call
    // succeeds once the file is written.
    const std::string path = temporaryPath() + "/file";
    EXPECT_FALSE(DAVDeleteFile(path, &error));
    EXPECT_EQ(error.domain, foundation::NSCocoaErrorDomain);
    EXPECT_EQ(error.code, foundation::NSFileNoSuchFileError);

    ASSERT_TRUE(foundation::FileManager::writeAtomically(path, std::string_view("x")));
    EXPECT_TRUE(DAVDeleteFile(path, &error));
    EXPECT_FALSE(foundation::FileManager::fileExistsAtPath(path));
}

}  // namespace
}  // namespace vedtest::measurement
