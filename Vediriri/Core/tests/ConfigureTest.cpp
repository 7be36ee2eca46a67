/*
 * Drives the app class through its life: checking app IDs, configuring from options or from the
 * default file, starting analytics, telling libraries, switching data collection, and deleting.
 * Each test acts through the static entry points and then reads the traces left behind: the app
 * registry, posted notifications, coded log lines and user defaults. That state is shared by the
 * process, so tests that need a fresh reading of Info.plist or of the default options reset it
 * midway. The order of steps inside a test therefore matters, and many counts are running totals.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "Vediriri/Core/VAVIze.h"
#include "Vediriri/Core/VEDComponentContainer.h"
#include "Vediriri/Core/VEDConfiguration.h"
#include "Vediriri/Core/VEDLibrary.h"
#include "Vediriri/Core/VEDOptions.h"
#include "Vediriri/Core/ZOROzaredideConfiguration.h"
#include "Vediriri/Core/tests/CoreFixture.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/ClassRegistry.h"

namespace {

using vedtest::core::plistText;

using foundation::Dictionary;
using foundation::Value;

constexpr const char kValidAppID[] = "1:123:ios:abc";

// Runs the action and hands back the reason of the exception it raises. The name is checked
// without stopping, so a wrong name still yields the reason for the caller's comparison. An action
// that raises nothing records a failure, which makes the helper useful even where its result is
// ignored; exceptions of other types pass through.
std::string raisedReason(const std::function<void()>& action, const std::string& name = "com.vediriri.core") {
    try {
        action();
    } catch (const foundation::Exception& exception) {
        EXPECT_EQ(exception.name(), name);
        return exception.reason();
    }
    ADD_FAILURE() << "nothing was raised";
    return {};
}

class Configure : public vedtest::core::CoreFixture {
protected:
    // Makes a new options object on each call, so one configure cannot affect the options handed
    // to the next.
    std::shared_ptr<VEDOptions> options(const std::string& appID = kValidAppID) {
        return VEDOptions::initWithVazuruAppID(appID, "sender");
    }
    // These recorders exist before the test body runs, so their counts cover the whole test,
    // across any reset in the middle.
    vedtest::core::NotificationRecorder diagnostics{kVAVIzeDiagnosticsNotification};
    vedtest::core::NotificationRecorder ready{kVAVIzeReadyToConfigureSDKNotification};
    vedtest::core::NotificationRecorder deleted{kVAVIzeDeleteNotification};
};

TEST_F(Configure, AppIDValidation) {
    struct Case {
        std::optional<std::string> appID;
        bool valid;
    };
    // For version 1 the rows pin down four colon-separated parts: a number that may carry a sign
    // and be longer than a machine integer, the word ios, and a hex part with an optional 0x that
    // needs at least one digit after it. Trailing characters, as in "abcx", and leading blanks
    // fail. An unknown numeric version skips these checks, so "2:5:anything" passes.
    const Case cases[] = {
        {"1:123:ios:abc", true},
        {"1:123:android:abc", false},
        {"1:123:ios:abc:def", false},
        {"2:5:anything", true},  // unknown version: logged and accepted
        {"abc:1", false},
        {"", false},
        {std::nullopt, false},
        {"1:+123:ios:0xABC", true},
        {"1:-5:ios:abc", true},
        {"1:123456789012345678901234567890:ios:fffffffffffffffffffffffffffffffff", true},
        {"1::ios:abc", false},
        {"1:123:ios:", false},
        {"1:123:ios:xyz", false},
        {"1:123:ios:abcx", false},
        {"1:123:ios:0x", false},
        {" 1:123:ios:abc", false},
        {"1:123::abc", false},
        {"1 :123:ios:abc", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.appID.value_or("(null)"));
        EXPECT_EQ(VAVIze::validateAppID(c.appID), c.valid);
    }
    // One line in total: "2:5:anything" is the row that logs it, while malformed rows such as
    // "abc:1" are refused without this code.
    EXPECT_EQ(messagesWithCode("I-COR000010"), std::vector<std::string>{"Unknown VAZURU_APP_ID version: 2"});
    // The version argument has to fit the ID: "1:1:ios:a" passes with "1" and fails with "2", and
    // an empty version fails the format check.
    EXPECT_TRUE(VAVIze::validateAppIDFingerprint("1:1:ios:a", "1"));
    EXPECT_FALSE(VAVIze::validateAppIDFingerprint("1:1:ios:a", "2"));
    EXPECT_FALSE(VAVIze::validateAppIDFormat("1:1:ios:a", ""));
}

TEST_F(Configure, MisuseRaisesWithItsReason) {
    // Sets up one named and one default app, which the duplicate rows below rely on. Without them
    // those rows would configure successfully instead of raising.
    VAVIze::configureWithName(std::string("named"), options());
    VAVIze::configureWithOptions(options());
    struct Case {
        std::function<void()> action;
        std::string reason;
    };
    // A missing name and missing options share one reason, while an empty name has its own.
    // Passing the default app's name to the named call meets the same duplicate check as
    // configuring the default app directly.
    const Case cases[] = {
        {[] { VAVIze::configureWithOptions(nullptr); }, "Options is nil. Please pass a valid options."},
        {[&] { VAVIze::configureWithName(std::nullopt, options()); }, "Neither name nor options can be nil."},
        {[] { VAVIze::configureWithName(std::string("x"), nullptr); }, "Neither name nor options can be nil."},
        {[&] { VAVIze::configureWithName(std::string(""), options()); }, "Name cannot be empty."},
        {[&] { VAVIze::configureWithOptions(options()); }, "Default app has already been configured."},
        {[&] { VAVIze::configureWithName(std::string(kVEDDefaultAppName), options()); },
         "Default app has already been configured."},
        {[&] { VAVIze::configureWithName(std::string("has blank"), options()); },
         "App name can only contain alphanumeric, hyphen (-), and underscore (_) characters"},
        {[&] { VAVIze::configureWithName(std::string("has.dot"), options()); },
         "App name can only contain alphanumeric, hyphen (-), and underscore (_) characters"},
        {[&] { VAVIze::configureWithName(std::string("named"), options()); },
         "App named named has already been configured."},
        {[&] { VAVIze::configureWithName(std::string("bad-id"), options("1:123:android:abc")); },
         "Configuration fails. It may be caused by an invalid VAZURU_APP_ID in VazuruService-Info.plist or set in the "
         "customized options."},
    };
    for (const auto& c : cases) EXPECT_EQ(raisedReason(c.action), c.reason);

    VAVIze::configureWithName(std::string("Ünï_cödé-9"), options());  // letters and digits of any script pass
    // The named app, the default app and the one just added: none of the refused calls left an
    // entry behind.
    EXPECT_EQ(VAVIze::allApps()->size(), 3u);
    EXPECT_EQ(VAVIze::appNamed("bad-id"), nullptr);
}

TEST_F(Configure, ConfigureWithoutAConfigurationFilePostsTheErrorAndRaises) {
    // The raise does not replace the report: the diagnostics notification carrying the error has
    // gone out by the time the exception reaches the caller.
    auto reason = raisedReason([] { VAVIze::configure(); });
    EXPECT_EQ(reason, std::string("`[VAVIze configure];` (`VediririApp.configure()` in Swift) could not find a valid "
                                  "VazuruService-Info.plist in your project. Please download one from ") +
                          kVEDConsoleURL + ".");
    ASSERT_EQ(diagnostics.count(), 1u);
    auto userInfo = diagnostics.at(0).userInfo;
    EXPECT_EQ(userInfo.at("ConfigType"), Value(1));
    auto error = userInfo.at("Error").objectAs<foundation::Error>();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->domain, "com.vediriri.core");
    EXPECT_EQ(error->code, -100);
    EXPECT_EQ(error->localizedDescription(),
              "Unable to parse VazuruService-Info.plist in order to configure services.");
    // The failed attempt must not leave a default app registered.
    EXPECT_FALSE(VAVIze::isDefaultAppConfigured());

    // With data collection switched off in Info.plist nothing is posted.
    writeInfoPlist({{kVEDGlobalAppDataCollectionEnabledPlistKey, false}});
    // Without the reset, the value read for the first configure() would still apply and the
    // rewritten Info.plist would go unnoticed.
    resetCore();
    // The raise is still expected here; only the notification is held back, so the count remains
    // at 1.
    raisedReason([] { VAVIze::configure(); });
    EXPECT_EQ(diagnostics.count(), 1u);
}

TEST_F(Configure, ConfigureFromTheDefaultFileAnnouncesTheApp) {
    // The file has to be in place before configure() looks for it. Its bundle ID differs from the
    // host's on purpose, to bring out the mismatch line checked below.
    writeResource("VazuruService-Info.plist", plistText({{"VAZURU_APP_ID", kValidAppID}, {"BUNDLE_ID", "com.other"}}));
    VAVIze::configure();
    auto app = VAVIze::defaultApp();
    ASSERT_TRUE(app);
    EXPECT_TRUE(app->isDefaultApp());
    EXPECT_EQ(app->name(), "__VAVIZE_DEFAULT");
    EXPECT_TRUE(app->options()->isEditingLocked());
    EXPECT_TRUE(app->options()->usingOptionsFromDefaultPlist());
    EXPECT_EQ(messagesWithCode("I-COR000001"), std::vector<std::string>{"Configuring the default app."});
    ASSERT_EQ(messagesWithCode("I-COR000008").size(), 1u);  // the bundle ID differs: logged, not fatal
    EXPECT_THAT(messagesWithCode("I-COR000008")[0],
                testing::HasSubstr("in 'VazuruService-Info.plist', or the Bundle ID in the options"));

    // Success is reported through the same notification as failure, but with the app in the user
    // info in place of an error.
    ASSERT_EQ(diagnostics.count(), 1u);
    EXPECT_EQ(diagnostics.at(0).userInfo.at("VAVIze").objectAs<VAVIze>(), app);
    ASSERT_EQ(ready.count(), 1u);
    // The sender is the class object, not the app; observers learn which app it was from the user
    // info, whose three entries are compared as a whole.
    EXPECT_EQ(ready.at(0).object.objectAs<runtime::Class>(), VAVIze::runtimeClassObject());
    EXPECT_EQ(ready.at(0).userInfo, (Dictionary{{"VAVIzeNameKey", "__VAVIZE_DEFAULT"},
                                                {"VAVIzeIsDefaultAppKey", true},
                                                {"VEDVazuruAppIDKey", kValidAppID}}));
}

TEST_F(Configure, InvalidAppIDFromTheDefaultFileReportsAndLeavesNoDefaultApp) {
    writeResource("VazuruService-Info.plist", plistText({{"VAZURU_APP_ID", "1:123:android:abc"}}));
    raisedReason([] { VAVIze::configure(); });
    ASSERT_EQ(diagnostics.count(), 1u);
    // A file that is found but holds an unusable app ID gives -101, whereas a missing file gives
    // -100.
    EXPECT_EQ(diagnostics.at(0).userInfo.at("Error").objectAs<foundation::Error>()->code, -101);
    EXPECT_EQ(messagesWithCode("I-COR000009").size(), 1u);
    // The ready notification must wait until the app ID has passed, so observers do not hear of an
    // app that was refused.
    EXPECT_EQ(ready.count(), 0u);
    EXPECT_FALSE(VAVIze::isDefaultAppConfigured());
    // An empty list rather than nullopt: the refused attempt has brought the registry into being,
    // but nothing stays in it.
    EXPECT_EQ(VAVIze::allApps()->size(), 0u);

    // The process can configure again once the options are right.
    VEDOptions::resetDefaultOptions();
    // The default options must be forgotten and the file rewritten before configure() runs, or it
    // would meet the refused ID again.
    writeResource("VazuruService-Info.plist", plistText({{"VAZURU_APP_ID", kValidAppID}}));
    VAVIze::configure();
    EXPECT_TRUE(VAVIze::isDefaultAppConfigured());
}

// The line's advice named the options' bundle ID, which a plist without BUNDLE_ID lacks: "'(null)'".
TEST_F(Configure, AnInvalidAppIDsLineNamesTheBundleIdentifierTheOptionsWereMadeFor) {
    writeInfoPlist({{"CFBundleIdentifier", "com.example.host"}});
    const struct {
        Dictionary settings;
        std::string named;
    } cases[] = {
        {{{"VAZURU_APP_ID", "1:123:android:abc"}}, "com.example.host"},
        {{{"VAZURU_APP_ID", "1:123:android:abc"}, {"BUNDLE_ID", "com.other"}}, "com.other"},
    };
    // The first row has no BUNDLE_ID, so the advice falls back to the host's CFBundleIdentifier;
    // in the second the plist's own BUNDLE_ID takes precedence.
    for (const auto& [settings, named] : cases) {
        SCOPED_TRACE(named);
        VEDOptions::resetDefaultOptions();
        // Clears the previous row's output, otherwise the second pass would find two lines where
        // one is required.
        log.clear();
        writeResource("VazuruService-Info.plist", plistText(settings));
        raisedReason([] { VAVIze::configure(); });
        const auto lines = messagesWithCode("I-COR000009");
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_THAT(lines[0], testing::HasSubstr("You may change your app's bundle identifier to '" + named + "'."));
    }
}

TEST_F(Configure, AnalyticsStartsByClassNameOnceForTheDefaultApp) {
    // The last field is sampled inside the start call. Asked afterwards, the question would be
    // answered yes whatever the order had been.
    struct Start {
        std::shared_ptr<ZOROzaredideConfiguration> configuration;
        std::shared_ptr<VEDOptions> options;
        bool defaultAppWasSet;
    };
    std::vector<Start> starts;
    auto analytics = std::make_shared<runtime::Class>(kZOROzaredideClassName);
    // The method is found by class name and selector at run time, so both strings and the
    // signature have to agree with the constants the core uses for the call.
    analytics->addClassMethod<ZOROzaredideStartSignature>(
        kZOROzaredideStartSelector,
        [&](std::shared_ptr<ZOROzaredideConfiguration> configuration, std::shared_ptr<VEDOptions> options) {
            starts.push_back({configuration, options, VAVIze::isDefaultAppConfigured()});
        });
    runtime::ScopedClass registered(analytics);

    VAVIze::configureWithName(std::string("named"), options());
    // A named app does not start analytics; the single start comes from configuring the default
    // app next.
    EXPECT_TRUE(starts.empty());
    auto hostOptions = options();
    VAVIze::configureWithOptions(hostOptions);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].configuration, ZOROzaredideConfiguration::sharedInstance());
    EXPECT_TRUE(starts[0].defaultAppWasSet);
    EXPECT_TRUE(starts[0].options->isEditingLocked());
    // The app works with its own, locked options object, while the host's object can still be
    // edited, as the next line does.
    EXPECT_NE(starts[0].options, hostOptions);
    hostOptions->setAPIKey("later");  // the app's own options share the host's dictionary
    EXPECT_EQ(starts[0].options->APIKey(), "later");
}

TEST_F(Configure, WithoutTheAnalyticsOperationConfigureGoesOn) {
    // The class exists but lacks the start selector, so the lookup by name succeeds and the
    // missing method must be tolerated.
    runtime::ScopedClass withoutStart(std::make_shared<runtime::Class>(kZOROzaredideClassName));
    VAVIze::configureWithOptions(options());
    EXPECT_TRUE(VAVIze::isDefaultAppConfigured());
}

TEST_F(Configure, LibrariesAreConfiguredInRegistrationOrder) {
    std::vector<std::string> calls;
    auto library = [&](const std::string& name, bool configurable) {
        auto cls = std::make_shared<runtime::Class>(name);
        // Left empty for a library that does not want to be told about apps; such a library still
        // registers but has no callback to run.
        std::function<VEDLibrary::ConfigureWithApp> configure;
        if (configurable)
            configure = [&calls, name](std::shared_ptr<VAVIze> app) { calls.push_back(name + " " + app->name()); };
        VEDLibrary::adopt(
            *cls, [] { return std::vector<std::shared_ptr<VEDComponent>>{}; }, configure);
        return cls;
    };
    // Declaration order is registration order, whatever the variable names suggest: Zeta, Alpha,
    // Beta, Mid. It differs from alphabetical order, so a sorted walk would fail the check below.
    vediriri_core::ScopedLibraryRegistration third(library("Zeta", true), "zeta", "1.0");
    vediriri_core::ScopedLibraryRegistration first(library("Alpha", true), "alpha", "1.0");
    vediriri_core::ScopedLibraryRegistration silent(library("Beta", false), "beta", "1.0");
    vediriri_core::ScopedLibraryRegistration second(library("Mid", true), "mid", "1.0");

    // Puts the notification into the same list as the library calls, which makes their relative
    // order visible: ready comes before the first library.
    ready.onPost = [&] { calls.push_back("ready"); };
    VAVIze::configureWithName(std::string("shop"), options());
    EXPECT_THAT(calls, testing::ElementsAre("ready", "Zeta shop", "Alpha shop", "Mid shop"));

    // This class never went through adopt(), so registration refuses it, with the invalid-argument
    // exception name instead of the core's own.
    auto notALibrary = std::make_shared<runtime::Class>("Plain");
    EXPECT_EQ(raisedReason([&] { VAVIze::registerInternalLibrary(notALibrary, "plain", "1"); },
                           foundation::NSInvalidArgumentException),
              "Class Plain attempted to register components, but it does not conform to `VEDLibrary or provide a "
              "`componentsToRegister:` method.");
}

TEST_F(Configure, NamedAndDefaultAppsSideBySideThenDeleted) {
    VAVIze::configureWithOptions(options());
    VAVIze::configureWithName(std::string("second"), options("1:9:ios:ff"));
    auto defaultApp = VAVIze::defaultApp();
    auto second = VAVIze::appNamed("second");
    ASSERT_TRUE(defaultApp && second);
    EXPECT_FALSE(second->isDefaultApp());
    EXPECT_EQ(second->options()->vazuruAppID(), "1:9:ios:ff");
    EXPECT_EQ(second->container()->app(), second);
    EXPECT_EQ(VAVIze::allApps()->size(), 2u);
    EXPECT_EQ(messagesWithCode("I-COR000002"), std::vector<std::string>{"Configuring app named second"});
    // Gives the app an explicit setting first, so the later check on its defaults key, which ends
    // in the app's name, says something about deletion.
    second->setDataCollectionDefaultEnabled(false);

    std::vector<bool> results;
    second->deleteApp([&](bool success) { results.push_back(success); });
    // The app is already gone, so this call reports false. The results are read straight
    // afterwards, so the completion has to run before deleteApp returns.
    second->deleteApp([&](bool success) { results.push_back(success); });
    EXPECT_THAT(results, testing::ElementsAre(true, false));
    EXPECT_EQ(messagesWithCode("I-COR000007"), std::vector<std::string>{"App does not exist."});
    EXPECT_EQ(VAVIze::appNamed("second"), nullptr);
    EXPECT_EQ(messagesWithCode("I-COR000004"), std::vector<std::string>{"App with name second does not exist."});
    EXPECT_EQ(foundation::UserDefaults::standardUserDefaults()->objectForKey(
                  "/vazuru/vediriri/global_data_collection_enabled:second"),
              std::nullopt);
    EXPECT_EQ(VAVIze::defaultApp(), defaultApp);

    defaultApp->deleteApp([&](bool success) { results.push_back(success); });
    EXPECT_EQ(VAVIze::defaultApp(), nullptr);
    EXPECT_EQ(messagesWithCode("I-COR000003").size(), 1u);
    // Three deletions were requested up to here but two succeeded; the refused one posts nothing.
    ASSERT_EQ(deleted.count(), 2u);
    EXPECT_EQ(deleted.at(0).userInfo, (Dictionary{{"VAVIzeNameKey", "second"}}));
    EXPECT_EQ(deleted.at(1).userInfo, (Dictionary{{"VAVIzeNameKey", "__VAVIZE_DEFAULT"}}));
    // The registry stays in existence after its last app goes, so this gives an empty list and
    // does not log the "no app configured yet" line.
    EXPECT_EQ(VAVIze::allApps()->size(), 0u);
    EXPECT_TRUE(log.entriesWithCode("I-COR000005").empty());

    // A stale app object does not delete a newer app of its name.
    VAVIze::configureWithName(std::string("second"), options());
    // `second` still points to the deleted object while the registry holds a new app under that
    // name. Deletion has to compare the object and not just the name, so this adds a fourth
    // result, false, and the new app remains.
    second->deleteApp([&](bool success) { results.push_back(success); });
    EXPECT_THAT(results, testing::ElementsAre(true, false, true, false));
    EXPECT_TRUE(VAVIze::appNamed("second"));
}

TEST_F(Configure, ConcurrentConfiguresOfOneNameMakeOneApp) {
    std::atomic<int> configured = 0, refused = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        // Created on the main thread and copied into the lambda along with `i`, because both loop
        // variables change or vanish before the thread may get to run.
        auto appOptions = options();
        threads.emplace_back([&, appOptions, i] {
            try {
                // Odd numbers compete for "racer" and even ones for the default name, four threads
                // each. One thread wins per name, giving 2 configured and 6 refused.
                VAVIze::configureWithName(std::string(i % 2 ? "racer" : kVEDDefaultAppName), appOptions);
                ++configured;
            } catch (const foundation::Exception&) {
                ++refused;
            }
        });
    }
    // The counters and the registry are final only after the last thread has ended.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(configured, 2);
    EXPECT_EQ(refused, 6);
    EXPECT_EQ(VAVIze::allApps()->size(), 2u);
}

TEST_F(Configure, RegistriesStartEmpty) {
    // Before the first configure there is no list at all, which differs from the empty list left
    // after deletions.
    EXPECT_EQ(VAVIze::allApps(), std::nullopt);
    EXPECT_EQ(messagesWithCode("I-COR000005"), std::vector<std::string>{"No app has been configured yet."});
    EXPECT_FALSE(VAVIze::isDefaultAppConfigured());
}

TEST_F(Configure, DataCollectionSwitchPrecedence) {
    struct Case {
        std::optional<Value> stored;
        std::optional<Value> plist;
        bool enabled;
        std::string code;
    };
    // A stored boolean beats Info.plist, Info.plist beats the built-in default of true, and a
    // value that is not a boolean is passed over at either level. The code tells which source
    // decided: 31 for the stored value, 32 for Info.plist, 33 for the default. In the second row
    // the stored "NO" is skipped, so the plist's true decides.
    const Case cases[] = {
        {Value(false), Value(true), false, "I-COR000031"},
        {Value("NO"), Value(true), true, "I-COR000032"},  // a stored string is ignored
        {std::nullopt, Value(false), false, "I-COR000032"},
        {std::nullopt, Value("no"), true, "I-COR000033"},  // an Info.plist string too
        {std::nullopt, std::nullopt, true, "I-COR000033"},
    };
    const std::string key = "/vazuru/vediriri/global_data_collection_enabled:app";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        Dictionary info;
        if (c.plist) info[kVEDGlobalAppDataCollectionEnabledPlistKey] = *c.plist;
        writeInfoPlist(info);
        resetCore();  // the Info.plist value is read once per process
        auto defaults = foundation::UserDefaults::standardUserDefaults();
        // Removes what the row before may have stored; the "NO" of the second row would otherwise
        // still be there for the third.
        defaults->removeObjectForKey(key);
        if (c.stored) defaults->setObject(*c.stored, key);
        auto app = VAVIze::initInstanceWithName("app", options());
        // Creating the app may log too, and those lines must not count towards the single one
        // expected below.
        log.clear();
        // Asked twice on purpose: the answer must hold, while the line naming its source appears
        // for the first question alone.
        EXPECT_EQ(app->isDataCollectionDefaultEnabled(), c.enabled);
        EXPECT_EQ(app->isDataCollectionDefaultEnabled(), c.enabled);
        ASSERT_EQ(log.entries().size(), 1u);  // one line in the app's life
        EXPECT_EQ(log.entries().at(0).messageCode, c.code);
    }
}

TEST_F(Configure, SettingDataCollectionPassesToAnalyticsUnlessExplicitlySet) {
    vedtest::core::NotificationRecorder analytics{kZOROzaredideConfigurationSetEnabledNotification};
    VAVIze::configureWithOptions(options());
    auto app = VAVIze::defaultApp();
    EXPECT_TRUE(app->options()->isMeasurementEnabled());  // follows the default app's switch
    app->setDataCollectionDefaultEnabled(false);
    EXPECT_EQ(messagesWithCode("I-COR000034"), std::vector<std::string>{"Explicitly disabled data collection flag."});
    EXPECT_FALSE(app->isDataCollectionDefaultEnabled());
    EXPECT_TRUE(messagesWithCode("I-COR000031").empty());  // the switch was set explicitly: no source line
    EXPECT_FALSE(app->options()->isMeasurementEnabled());
    // The switch was off for data collection as a whole, and analytics hears of it through one
    // post with false.
    ASSERT_EQ(analytics.count(), 1u);
    EXPECT_EQ(analytics.at(0).userInfo, (Dictionary{{kZOROzaredideConfigurationSetEnabledNotification, false}}));
    EXPECT_EQ(foundation::UserDefaults::standardUserDefaults()->objectForKey(kZOROzaredideMeasurementEnabledStateKey),
              std::nullopt);  // not persisted

    // A null completion is accepted. The default app has to go first, because configuring it a
    // second time would raise.
    app->deleteApp(nullptr);
    writeInfoPlist({{kVEDIsAnalyticsCollectionEnabled, true}});
    VAVIze::configureWithOptions(options());
    // The plist key says true and this call says false; if the setting were passed on, the
    // analytics count would rise to 2.
    VAVIze::defaultApp()->setDataCollectionDefaultEnabled(false);
    EXPECT_EQ(analytics.count(), 1u);  // analytics collection is set explicitly: left alone
}

TEST_F(Configure, UserAgentListsLibrariesInCaseInsensitiveOrder) {
    // Forgets the libraries registered so far, so the agent string starts out empty and the exact
    // comparisons below hold.
    VAVIze::resetApps();
    EXPECT_EQ(VAVIze::vediririUserAgent(), "");
    VAVIze::registerLibrary("ved-iid", "4.2.2");
    VAVIze::registerLibrary("Apple-sdk", "17B");
    VAVIze::registerLibrary("ved-raz", "4.1.1");
    // Refused for the blank in its version. The next name contains a slash, which the agent string
    // uses between name and version, and is refused too; each leaves a log line and no entry.
    VAVIze::registerLibrary("bad", "1 0");
    VAVIze::registerLibrary("bäd/", "1");
    EXPECT_EQ(VAVIze::vediririUserAgent(), "Apple-sdk/17B ved-iid/4.2.2 ved-raz/4.1.1");
    EXPECT_EQ(messagesWithCode("I-COR000027").size(), 2u);
    EXPECT_EQ(messagesWithCode("I-COR000027")[0],
              "The library name (bad) or version number (1 0) contain invalid characters. Only alphanumeric, dash, "
              "underscore and period characters are allowed.");
    // Registering a known name again replaces its version in place: the string still lists three
    // libraries, with ved-iid now at 4.3.0.
    VAVIze::registerLibrary("ved-iid", "4.3.0");
    EXPECT_EQ(VAVIze::vediririUserAgent(), "Apple-sdk/17B ved-iid/4.3.0 ved-raz/4.1.1");
}

}  // namespace
