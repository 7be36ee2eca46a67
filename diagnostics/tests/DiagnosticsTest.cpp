// VEDDiagnostics: configuration reports, heartbeats and the internal-state files. The
// loggers here never upload (no retries left), so what they are handed stays in their
// event files.

#include "Vediriri/Core/VAVIze.h"
#include "Vediriri/Core/VEDOptions.h"
#include "diagnostics/Messages/VEDPBErrorInfo.h"
#include "diagnostics/Messages/VEDPBICoreConfiguration.h"
#include "diagnostics/VEDDiagnostics.h"
#include "diagnostics/VEDDiagnosticsDateFileStorage.h"
#include "diagnostics/VEDLedgerLogger.h"
#include "diagnostics/tests/LedgerTestSupport.h"
#include "platform/foundation/Format.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/TimeZone.h"
#include "platform/foundation/UUID.h"
#include "platform/runtime/ClassRegistry.h"
#include "platform/utilities/AppEnvironmentUtil.h"

using foundation::Array;
using foundation::Date;
using foundation::Dictionary;
using foundation::Value;

namespace {

using Report = std::shared_ptr<VEDPBICoreConfiguration>;

// Hands notifications to VEDDiagnostics with a logger of its own and reads the resulting reports
// back from the event files on disk, so a test sees what was really encoded and stored.
class DiagnosticsTest : public vedtest::ledger::LedgerFixture {
protected:
    void SetUp() override {
        LedgerFixture::SetUp();
        logger = quietLogger();
    }
    void TearDown() override {
        // Settling comes first, so that work still queued for the logger is done before the logger
        // and the fixture's folders go away.
        settle();
        logger.reset();
        LedgerFixture::TearDown();
    }

    // A logger that keeps everything on disk.
    static std::shared_ptr<VEDLedgerLogger> quietLogger() {
        auto made = VEDLedgerLogger::init();
        made->setUploadRetriesRemaining(0);
        return made;
    }

    static std::shared_ptr<VAVIze> makeApp() {
        auto options = VEDOptions::initWithVazuruAppID("1:123:ios:abc", "123");
        options->setBundleID("com.example.app");
        return VAVIze::initInstanceWithName("app", options);
    }

    // The reports handed to the logger so far, in order.
    std::vector<Report> reports() {
        // Without settling, a report still on its way to disk would be missed. The whole log
        // folder is read on each call, so the result also holds the reports of earlier steps in
        // the same test.
        settle();
        std::vector<Report> found;
        for (const auto& event : vedtest::ledger::loggedEvents(cachesLogDirectory())) {
            auto payload = NANOGetBytes(event, 8);
            // Field 8 of a log event carries the encoded report. An event without it adds a null
            // entry instead of being skipped, so the result keeps one entry per event.
            found.push_back(payload ? VEDPBICoreConfiguration::initWithBuffer(*payload) : nullptr);
        }
        return found;
    }

    // Uses EXPECT because the ASSERT macros need a function returning void. With no report the
    // result is null, which is why callers assert on it before reading fields.
    Report onlyReport() {
        auto found = reports();
        EXPECT_EQ(found.size(), 1u);
        return found.empty() ? nullptr : found[0];
    }

    // Calls logDiagnostics directly with the fixture's logger. The path through the notification
    // center and the shared logger has its own test, LoadHookObservesTheDiagnosticsNotification.
    void report(Dictionary userInfo) {
        VEDDiagnostics::logDiagnostics(
            foundation::Notification{kVAVIzeDiagnosticsNotification, {}, std::move(userInfo)}, logger);
    }

    std::shared_ptr<VEDLedgerLogger> logger;
};

TEST_F(DiagnosticsTest, ConfigurationReportDescribesTheAppTheDeviceAndTheLibraries) {
    // Three classes are registered but only two library numbers, 17 and 18, are expected below:
    // VZLContext is just one half of what sign-in is recognized by, so alone it must add nothing.
    runtime::ScopedClass messaging(std::make_shared<runtime::Class>("VEDMessaging"));
    runtime::ScopedClass analytics(std::make_shared<runtime::Class>("ZOROzaredide"));
    runtime::ScopedClass halfOfSignIn(std::make_shared<runtime::Class>("VZLContext"));
    VAVIze::registerLibrary("ved-test", "1.2.3");
    // DTSDKBuild is left out on purpose; the check of field 26 below depends on it.
    writeInfoPlist(
        {{"DTXcodeBuild", "14C18"}, {"MinimumOSVersion", "12.1"}, {"VediririAppDelegateProxyEnabled", false}});
    auto app = makeApp();
    report({{kVAVIzeDiagnosticsConfigurationTypeKey, 1}, {kVAVIzeDiagnosticsVAVIzeKey, Value::object(app)}});
    settle();

    // Asserted rather than expected, because the next line indexes the list.
    ASSERT_EQ(vedtest::ledger::eventFiles(cachesLogDirectory()).size(), 1u);
    EXPECT_NE(vedtest::ledger::eventFiles(cachesLogDirectory())[0].find("/greenhouse/137/"), std::string::npos);
    Report r = onlyReport();
    ASSERT_TRUE(r);
    EXPECT_EQ(NANOGetInt32(r, 0), 2);
    EXPECT_EQ(NANOGetInt32(r, 1), 1);
    EXPECT_EQ(NANOGetArray(r, 9), (Array{Value(int64_t(17)), Value(int64_t(18))}));
    // Presence is checked apart from the value, so that a stored false is told from a field that
    // was left out.
    EXPECT_TRUE(NANOHasField(r, 27));
    EXPECT_FALSE(NANOGetBool(r, 27));
    EXPECT_EQ(NANOGetInt32(r, 28), 1);
    EXPECT_EQ(NANOGetString(r, 15), "1:123:ios:abc");
    EXPECT_EQ(NANOGetString(r, 17), "com.example.app");
    EXPECT_TRUE(NANOHasField(r, 22));
    EXPECT_EQ(NANOGetString(r, 3), app->options()->libraryVersionID());
    EXPECT_EQ(NANOGetString(r, 21), VEDDiagnostics::installString());
    EXPECT_EQ(NANOGetString(r, 13), VEDDiagnostics::deviceModel());
    EXPECT_EQ(NANOGetString(r, 14), utilities::VZUAppEnvironmentUtil::systemVersion());
    EXPECT_EQ(NANOGetInt32(r, 23), 0);
    EXPECT_TRUE(NANOHasField(r, 24));
    EXPECT_TRUE(NANOHasField(r, 25));
    // Field 26 joins DTXcodeBuild and DTSDKBuild with a hyphen, and a missing one leaves its side
    // empty: "14C18-" here, "-20C52" in InfoPlistValuesOfAnotherKindAreLeftOut.
    EXPECT_EQ(NANOGetString(r, 26), "14C18-");
    EXPECT_EQ(NANOGetString(r, 20), "12.1");
    EXPECT_TRUE(NANOHasField(r, 31));
    EXPECT_FALSE(NANOGetBool(r, 31));
    // Makes sure the library registered above is in the user agent at all; the comparison that
    // follows would also hold for an agent that lacks it.
    ASSERT_NE(VAVIze::vediririUserAgent().find("ved-test/1.2.3"), std::string::npos);
    EXPECT_EQ(NANOGetString(r, 29), VAVIze::vediririUserAgent());
    // The notification carried no "Error" entry, so there is no error message either.
    EXPECT_FALSE(NANOHasField(r, 11));
}

TEST_F(DiagnosticsTest, NotificationEntriesFillTheirFields) {
    // The keys are spelled as plain text here, not through the kVAVIzeDiagnostics constants, so
    // the cases also depend on the wording of the keys. An unknown configuration type leaves its
    // field absent, while an unlisted service is stored as 0.
    const struct {
        const char* name;
        Dictionary userInfo;
        int32_t field;
        std::optional<int32_t> expected;  // nullopt: the field stays absent
    } cases[] = {
        {"config type 2", {{"ConfigType", 2}}, 1, 2},
        {"config type 3", {{"ConfigType", 3}}, 1, std::nullopt},
        {"unlisted service", {{"SDKName", "Crash"}}, 10, 0},
        {"listed service", {{"SDKName", "Messaging"}}, 10, 17},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        report(c.userInfo);
        // The reports of the earlier cases are still on disk, so the one just made is the last.
        Report r = reports().back();
        ASSERT_TRUE(r);
        // Tells a stored 0, as for "Crash", from an absent field, as for type 3.
        EXPECT_EQ(NANOHasField(r, c.field), c.expected.has_value());
        if (c.expected) {
            EXPECT_EQ(NANOGetInt32(r, c.field), *c.expected);
        }
    }
    report({{"SDKVersion", "4.1.1"}});
    EXPECT_EQ(NANOGetString(reports().back(), 4), "4.1.1");
}

TEST_F(DiagnosticsTest, ErrorReportWithoutAppCarriesTheErrorAndNoAppFields) {
    report({{"ConfigType", 1}, {"Error", Value::object(foundation::makeError("com.vediriri.core", -100))}});
    Report r = onlyReport();
    ASSERT_TRUE(r);
    // The error is a nested message: field 1 holds the code and field 2 the domain.
    auto error = NANOGetMessage<VEDPBErrorInfo>(r, 11);
    ASSERT_TRUE(error);
    EXPECT_TRUE(NANOGetBool(error, 0));
    EXPECT_EQ(NANOGetInt32(error, 1), -100);
    EXPECT_EQ(NANOGetString(error, 2), "com.vediriri.core");
    // These are fields the configuration report of an app fills, among them the app ID (15), the
    // bundle ID (17) and the user agent (29).
    for (int32_t field : {15, 17, 22, 3, 29}) EXPECT_FALSE(NANOHasField(r, field)) << field;
}

TEST_F(DiagnosticsTest, AppWithDataCollectionOffGetsNoReport) {
    auto app = makeApp();
    app->setDataCollectionDefaultEnabled(false);
    report({{"ConfigType", 1}, {"VAVIze", Value::object(app)}});
    // Needed before looking for files: an empty folder proves nothing while work may still be
    // queued.
    settle();
    EXPECT_TRUE(vedtest::ledger::eventFiles(cachesLogDirectory()).empty());
}

// An Info.plist value of the wrong kind must not make the whole report unencodable.
TEST_F(DiagnosticsTest, InfoPlistValuesOfAnotherKindAreLeftOut) {
    // The version is a number and the proxy switch a string, while the SDK build has the right
    // kind and must survive its neighbours.
    writeInfoPlist({{"MinimumOSVersion", 12}, {"DTSDKBuild", "20C52"}, {"VediririAppDelegateProxyEnabled", "NO"}});
    report({{"ConfigType", 1}});
    Report r = onlyReport();
    ASSERT_TRUE(r);
    EXPECT_FALSE(NANOHasField(r, 20));
    EXPECT_EQ(NANOGetString(r, 26), "-20C52");
    // The string "NO" is not read as false: a value that is not a boolean leaves the switch at its
    // default, true.
    EXPECT_TRUE(NANOGetBool(r, 31));
}

TEST_F(DiagnosticsTest, InstallIdentifierIsMadeOnceAndAnEmptyFileIsReplaced) {
    auto path = VEDDiagnostics::filePathURLWithName(kVEDDiagnosticsInstallFileName);
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, foundation::Container::applicationSupportPath() + "/Vazuru/VAVIze/VEDIRIRI_UNIQUE_INSTALL");
    // An install file that exists but is empty must count as having no identifier.
    ASSERT_TRUE(foundation::FileManager::writeAtomically(*path, std::string_view("")));
    auto identifier = VEDDiagnostics::installString();
    ASSERT_TRUE(identifier);
    EXPECT_TRUE(foundation::UUID::fromString(*identifier));
    // Parsing and printing again must give the same text, so the identifier is in the exact form
    // UUIDString produces and not merely parseable.
    EXPECT_EQ(*identifier, foundation::UUID::fromString(*identifier)->UUIDString());
    // The returned identifier is also the stored one, which is what lets the second call return it
    // again.
    EXPECT_EQ(VEDDiagnostics::stringAtURL(*path), identifier);
    EXPECT_EQ(VEDDiagnostics::installString(), identifier);
    EXPECT_EQ(foundation::FileManager::isExcludedFromBackup(*path), true);
}

// Adds a fixed local time zone and a fixed time just after local midnight, so the once-a-day rule
// can be tested to the minute whatever the machine's own settings.
class HeartbeatTest : public DiagnosticsTest {
protected:
    void SetUp() override {
        DiagnosticsTest::SetUp();
        // Held in a member, not in a local variable, so the override lasts through the test body.
        local_.emplace(foundation::TimeZone::localForTesting(), "America/New_York");
        clock().setNow(kQuarterPastMidnight);
        storage = VEDDiagnostics::heartbeatDateStorage();
        ASSERT_TRUE(storage);
        app = makeApp();
    }

    int heartbeatCount() {
        int count = 0;
        // Field 10 is 1 in a heartbeat; other reports use the field for a service number such as
        // 17, or leave it out. Null entries are skipped.
        for (const auto& r : reports()) count += (r && NANOGetInt32(r, 10) == 1) ? 1 : 0;
        return count;
    }

    // 2023-11-15 00:01 in New York (05:01 UTC); 23:59 the day before is 04:59 UTC, the
    // same UTC day: only the local calendar tells the two days apart.
    static constexpr double kQuarterPastMidnight = 1700024460.0;
    static constexpr double kBeforeMidnight = 1700024340.0;

    std::shared_ptr<VEDDiagnosticsDateFileStorage> storage;
    std::shared_ptr<VAVIze> app;
    std::optional<foundation::ScopedOverride<std::string>> local_;
};

TEST_F(HeartbeatTest, OneHeartbeatPerLocalCalendarDay) {
    // Builds the text the storage file holds: the date as a decimal
    // timeIntervalSinceReferenceDate, which is not the number passed to Date.
    auto stored = [](double seconds) {
        return foundation::format("%f", Date(seconds).timeIntervalSinceReferenceDate());
    };
    // A stored date later than now, here by 604800 seconds, sends nothing, so a clock that was set
    // back causes no extra heartbeat. Text that gives no usable date acts like a missing file and
    // leads to one heartbeat.
    const struct {
        const char* name;
        std::optional<std::string> fileText;  // nullopt: no file
        int heartbeats;
    } cases[] = {
        {"23:59 yesterday", stored(kBeforeMidnight), 1},
        {"earlier today", stored(kQuarterPastMidnight - 30), 0},
        {"a week ahead", stored(kQuarterPastMidnight + 7 * 86400), 0},
        {"no file", std::nullopt, 1},
        {"empty file", std::string(), 1},
        {"not a number", std::string("abc"), 1},
        {"not UTF-8", std::string("\xff\xfe"), 1},
        {"far past", std::string("-1e300"), 1},
        {"nan", std::string("nan"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        (void)foundation::FileManager::removeItemAtPath(storage->fileURL());  // if any
        // For nullopt nothing is written, and the removal above makes sure that the date stored by
        // the previous case is gone too.
        if (c.fileText) {
            ASSERT_TRUE(foundation::FileManager::writeAtomically(storage->fileURL(), *c.fileText));
        }
        // Event files pile up over the cases, so only the difference counts.
        const int before = heartbeatCount();
        VEDDiagnostics::logHeartbeatIfNeededWithLogger(logger, app, storage);
        // The second call must add nothing: the first has either stored the current time or found
        // a date that already rules out a heartbeat.
        VEDDiagnostics::logHeartbeatIfNeededWithLogger(logger, app, storage);
        EXPECT_EQ(heartbeatCount() - before, c.heartbeats);
        if (c.heartbeats) {
            // Sending also replaces whatever was in the file, unreadable text included, with the
            // current time.
            EXPECT_EQ(storage->date(), Date(kQuarterPastMidnight));
        }
    }
    EXPECT_EQ(VEDDiagnosticsDateFileStorage(storage->fileURL() + ".x").date(), std::nullopt);
}

TEST_F(HeartbeatTest, HeartbeatReportLeavesOutTheLinkedFrameworks) {
    // Goes past the stored date altogether, so the report is made whatever the storage holds.
    VEDDiagnostics::logHeartbeatWithLogger(logger, app);
    Report r = onlyReport();
    ASSERT_TRUE(r);
    EXPECT_EQ(NANOGetInt32(r, 1), 1);
    EXPECT_EQ(NANOGetInt32(r, 10), 1);
    EXPECT_EQ(NANOGetInt32(r, 0), 2);
    EXPECT_EQ(NANOGetString(r, 15), "1:123:ios:abc");
    // The configuration report does have field 25; this absence is what sets the two kinds apart,
    // as both have 1 in field 1.
    EXPECT_FALSE(NANOHasField(r, 25));
}

// Configuring an app reports it through the shared logger, whose send cycle then asks
// the diagnostics for the day's heartbeat; later cycles that day add none.
TEST_F(HeartbeatTest, SendCycleAsksTheDiagnosticsForTheHeartbeat) {
    auto shared = VEDLedgerLogger::sharedInstance();
    // Has to come before the app is added, because that starts a send cycle and the events must
    // stay on disk to be counted.
    shared->setUploadRetriesRemaining(0);
    VAVIze::addAppToAppDictionary(app);
    settle();
    // The delegate is the class object itself, not an instance.
    EXPECT_EQ(shared->delegate(), VEDDiagnostics::runtimeClass());
    EXPECT_EQ(heartbeatCount(), 1);
    EXPECT_EQ(storage->date(), Date(kQuarterPastMidnight));
    // Two more cycles at the same fixed time; the date stored by the first one holds both back.
    shared->flushWithCompletionHandler(nullptr);
    shared->flushWithCompletionHandler(nullptr);
    EXPECT_EQ(heartbeatCount(), 1);
    // One configuration report and one heartbeat.
    EXPECT_EQ(reports().size(), 2u);
}

// The load-time hook made the class reachable by name and made it observe the core's
// diagnostics notification for the shared logger.
TEST_F(DiagnosticsTest, LoadHookObservesTheDiagnosticsNotification) {
    auto cls = runtime::classNamed("VEDDiagnostics");
    ASSERT_EQ(cls, VEDDiagnostics::runtimeClass());
    EXPECT_TRUE(cls->respondsTo(kVEDLedgerLoggerWillSendLogsSelector));

    auto shared = VEDLedgerLogger::sharedInstance();
    shared->setUploadRetriesRemaining(0);
    // No logger is named here, so the report can reach the disk only through the observer that the
    // hook installed.
    foundation::NotificationCenter::defaultCenter().post(kVAVIzeDiagnosticsNotification, Value(),
                                                         Dictionary{{"ConfigType", 1}});
    EXPECT_EQ(reports().size(), 1u);
    EXPECT_EQ(shared->delegate(), cls);
    EXPECT_EQ(shared->serverURL(), VEDLedgerDefaultServerURL());
}

}  // namespace
