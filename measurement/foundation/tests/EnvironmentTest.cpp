/*
 * Replaces the facts a launch reads about itself, such as machine name, OS version, executable
 * encryption, receipt path and bundle files, and checks what DAVAEU, DAVIsAppActive and DAVMonitor
 * conclude from them. Some of those facts are kept after the first read, so
 * measurement_foundation::resetForTesting() has to run before a changed fact can show. The
 * fixture's install() does that reset and then sets up one complete install. Tests of class lookup
 * register fake runtime classes for their own scope instead.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "measurement/foundation/DAVAEU.h"
#include "measurement/foundation/DAVMonitor.h"
#include "measurement/foundation/Testing.h"
#include "measurement/foundation/tests/MeasurementFixture.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/runtime/Class.h"
#include "platform/runtime/ClassRegistry.h"

namespace vedtest::measurement {
namespace {

// What an install looks like from inside: the machine, the receipt, the bundle's files
// and whether the executable is encrypted.
struct Install {
    const char* model;
    const char* receipt;
    // Puts an SC_Info directory in the bundle root.
    bool scInfo;
    bool encrypted;
    bool provisioningProfile;
};

class EnvironmentTest : public MeasurementFixture {
protected:
    // Can be called again and again within one test: emplace() destroys the previous override
    // before the next one is constructed, so overrides don't nest. The reset drops the machine
    // facts kept from an earlier install, which would otherwise hide the new model.
    void install(const Install& install) {
        measurement_foundation::resetForTesting();
        model_.emplace(foundation::ProcessInfo::machineHardwareNameForTesting(), install.model);
        encrypted_.emplace(foundation::ProcessInfo::mainExecutableEncryptedForTesting(), install.encrypted);
        receipt_.emplace(foundation::Bundle::appStoreReceiptPathForTesting(),
                         bundlePath() + "/StoreKit/" + install.receipt);
        // Clears what an earlier install left in the bundle. Without this, the SC_Info of the
        // first table row would still be there for the second and settle its answer. Neither call
        // fails when there is nothing to remove.
        std::filesystem::remove_all(bundlePath() + "/SC_Info");
        std::filesystem::remove(bundlePath() + "/embedded.mobileprovision");
        if (install.scInfo) std::filesystem::create_directory(bundlePath() + "/SC_Info");
        if (install.provisioningProfile) writeResource("embedded.mobileprovision", "profile");
    }

    // Takes the route without SC_Info: a real device model, an encrypted executable and no
    // provisioning profile, as in the third row of the table below.
    void appStoreInstall() { install({"iPhone10,3", "receipt", false, true, false}); }

private:
    // Optional members rather than locals, because the overrides must outlast install() and be
    // replaceable by the next call.
    std::optional<foundation::ScopedOverride<std::optional<std::string>>> model_;
    std::optional<foundation::ScopedOverride<bool>> encrypted_;
    std::optional<foundation::ScopedOverride<std::string>> receipt_;
};

TEST_F(EnvironmentTest, AnAppStoreInstallIsRecognisedByItsBundleAndExecutable) {
    struct Case {
        Install install;
        bool fromAppStore;
    } cases[] = {
        {{"iPhone10,3", "receipt", true, false, true}, true},     // SC_Info settles it
        {{"iPhone10,3", "receipt", false, false, false}, false},  // not encrypted
        {{"iPhone10,3", "receipt", false, true, false}, true},    // encrypted, no profile
        {{"iPhone10,3", "receipt", false, true, true}, false},    // a provisioning profile: a developer install
        // The simulator and a sandbox receipt are never app-store installs, whatever the bundle holds.
        {{"x86_64", "receipt", true, true, false}, false},
        {{"i386", "receipt", true, true, false}, false},
        {{"iPhone10,3", "sandboxReceipt", true, true, false}, false},
    };
    // The rows show the order of precedence. Model and receipt name can rule an install out even
    // with SC_Info present; after them SC_Info is enough, even for an unencrypted executable with
    // a profile; without it, encryption and the lack of a profile are both needed.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.install.model << " " << c.install.receipt << " SC_Info "
                                        << c.install.scInfo << " encrypted " << c.install.encrypted << " profile "
                                        << c.install.provisioningProfile);
        install(c.install);
        EXPECT_EQ(DAVAEU::isFAS(), c.fromAppStore);
        // The sandbox answer follows the receipt's file name and the isNOD() answer the model,
        // whatever the bundle holds.
        EXPECT_EQ(DAVAEU::isASRS(), std::string(c.install.receipt) == "sandboxReceipt");
        EXPECT_EQ(DAVAEU::isNOD(), std::string(c.install.model) != "iPhone10,3");
    }
}

// Zero as a number, which includes the boolean NO, turns the receipt URL off. A missing key and
// the text "NO" leave it on, since text isn't read as a number here.
TEST_F(EnvironmentTest, TheInfoPlistTurnsTheReceiptOffOnlyWithTheNumberNo) {
    struct Case {
        const char* what;
        std::optional<foundation::Value> enabled;
        bool receipt;
    } cases[] = {
        {"absent", std::nullopt, true},
        {"NO", foundation::Value(false), false},
        {"the number 0", foundation::Value(int64_t(0)), false},
        {"YES", foundation::Value(true), true},
        {"the text NO", foundation::Value("NO"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        foundation::Dictionary info;
        // An absent value still leads to a plist being written, just without the key, so the
        // previous row's setting doesn't carry over.
        if (c.enabled) info[kDAVIsAppStoreReceiptURLEnabledPlistKey] = *c.enabled;
        writeInfoPlist(info);
        appStoreInstall();
        EXPECT_EQ(DAVAEU::appStoreRURL(),
                  c.receipt ? std::optional<std::string>(bundlePath() + "/StoreKit/receipt") : std::nullopt);
    }
}

TEST_F(EnvironmentTest, MachineFactsAreReadOncePerProcess) {
    foundation::ScopedOverride model(foundation::ProcessInfo::machineHardwareNameForTesting(), "iPhone10,3");
    EXPECT_EQ(DAVAEU::deviceModel(), "iPhone10,3");
    // The first read is kept, so this change goes unnoticed until the reset further down.
    model.set("x86_64");
    EXPECT_EQ(DAVAEU::deviceModel(), "iPhone10,3");

    measurement_foundation::resetForTesting();
    model.set(std::nullopt);  // uname fails
    EXPECT_EQ(DAVAEU::deviceModel(), std::nullopt);
    // An unknown model doesn't count as one of the models isNOD() answers true for.
    EXPECT_FALSE(DAVAEU::isNOD());
}

// The rows sit on both sides of the limit: 6.1 is refused and 7.0 accepted. The text holds major
// and minor, so {6, 1, 0} reads as "6.1".
TEST_F(EnvironmentTest, TheOSIsSupportedFromVersionSeven) {
    struct Case {
        foundation::OperatingSystemVersion version;
        const char* text;
        bool supported;
    } cases[] = {{{6, 1, 0}, "6.1", false}, {{7, 0, 0}, "7.0", true}, {{13, 2, 0}, "13.2", true}};
    foundation::ScopedOverride version(foundation::ProcessInfo::operatingSystemVersionForTesting(),
                                       foundation::OperatingSystemVersion{});
    for (const auto& c : cases) {
        // The major version is kept from the first read, so without a reset each row would be
        // judged by the version of the row before it.
        measurement_foundation::resetForTesting();
        version.set(c.version);
        EXPECT_EQ(DAVAEU::systemVersion(), c.text);
        EXPECT_EQ(DAVAEU::isOSSupported(), c.supported) << c.text;
        // The receipt is only looked for on a supported OS.
        EXPECT_EQ(DAVAEU::appStoreRURL().has_value(), c.supported) << c.text;
    }
    // The major version is read once; the text is read on every call.
    version.set({6, 0, 0});
    // The last row left 13 as the kept major version. The text now says 6.0 while support is still
    // answered from 13.
    EXPECT_EQ(DAVAEU::systemVersion(), "6.0");
    EXPECT_TRUE(DAVAEU::isOSSupported());
}

// Has no members because the test compares nothing but the object's identity.
struct FakeApplication : runtime::Object {};

TEST_F(EnvironmentTest, TheApplicationObjectIsFoundByClassNameOutsideExtensions) {
    EXPECT_EQ(DAVAEU::sharedApplication(), nullptr) << "no application class";
    auto application = std::make_shared<FakeApplication>();
    runtime::ScopedClass applicationClass(runtime::Class::make<FakeApplication>("UIApplication"));
    // Finding the class isn't enough: a class without a sharedApplication class method gives null
    // instead of failing the call.
    EXPECT_EQ(DAVAEU::sharedApplication(), nullptr) << "a class without the operation";
    applicationClass->addClassMethod<runtime::Id()>("sharedApplication", [&] { return application; });
    EXPECT_FALSE(DAVAEU::isAEX());
    EXPECT_EQ(DAVAEU::sharedApplication(), application);

    // The application class stays registered while the main bundle becomes one whose path ends in
    // .appex. The null below therefore comes from the extension check and not from a failed
    // lookup.
    std::filesystem::create_directory(temporaryPath() + "/X.appex");
    const foundation::ScopedOverride extension(foundation::Bundle::mainBundleForTesting(),
                                               foundation::Bundle::bundleWithPath(temporaryPath() + "/X.appex"));
    EXPECT_TRUE(DAVAEU::isAEX());
    EXPECT_EQ(DAVAEU::sharedApplication(), nullptr);
}

struct FakeScreenViewReporter : runtime::Object {
    bool active = false;
};

// Goes through the lookup one step at a time: no reporter class, then a reporter that lacks
// isAppActive, then one that answers. Both incomplete stages count as not active.
TEST_F(EnvironmentTest, TheAppIsActiveAsTheScreenViewReporterSays) {
    EXPECT_FALSE(DAVIsAppActive());
    auto reporter = std::make_shared<FakeScreenViewReporter>();
    runtime::ScopedClass reporterClass(runtime::Class::make<FakeScreenViewReporter>("DAVScreenViewReporter"));
    reporterClass->addClassMethod<runtime::Id()>("sharedInstance", [&] { return reporter; });
    EXPECT_FALSE(DAVIsAppActive()) << "a reporter without the operation";
    reporterClass->addInstanceMethod<FakeScreenViewReporter, bool()>(
        "isAppActive", [](FakeScreenViewReporter& self) { return self.active; });
    EXPECT_FALSE(DAVIsAppActive());
    // The same reporter changes its answer between two calls, so the state is asked for each time
    // and not kept.
    reporter->active = true;
    EXPECT_TRUE(DAVIsAppActive());
}

TEST_F(EnvironmentTest, AnAppStoreInstallNeverEntersDebugMode) {
    appStoreInstall();
    utilities::VZUSetLoggerLevel(utilities::VZULoggerLevelWarning);
    auto standard = foundation::UserDefaults::standardUserDefaults();
    // Both ways into debug mode, the persisted flag and the launch argument, are prepared before
    // the monitor is created, because creation is where they would take effect.
    standard->setObject(foundation::Value(true), kDAVPersistedConfigDebugModeKey);
    const foundation::ScopedOverride launchArguments(foundation::ProcessInfo::argumentsForTesting(),
                                                     {"app", "-DAVAnalyticsDebugEnabled"});

    auto monitor = DAVMonitor::create(60004);
    EXPECT_FALSE(monitor->isDebugModeEnabled());
    EXPECT_EQ(monitor->logLevel(), 6);
    // Creation leaves the logger at the Warning level set above. The explicit request further down
    // is what moves it to Notice.
    EXPECT_EQ(utilities::VZULoggerCurrentState().level, utilities::VZULoggerLevelWarning);
    EXPECT_EQ(standard->objectForKey(kDAVPersistedConfigDebugModeKey), foundation::Value(true)) << "left unread";

    // Asked for, it is switched off instead.
    monitor->setDebugModeEnabled(true);
    EXPECT_FALSE(monitor->isDebugModeEnabled());
    EXPECT_EQ(monitor->logLevel(), 6);
    EXPECT_EQ(utilities::VZULoggerCurrentState().level, utilities::VZULoggerLevelNotice);
    EXPECT_EQ(standard->objectForKey(kDAVPersistedConfigDebugModeKey), std::nullopt);

    // The same launch elsewhere switches it on.
    install({"x86_64", "receipt", true, true, false});
    // The request above removed the persisted flag, so of the two ways in only the launch argument
    // is left. It works here because an x86_64 model is no app-store install, despite SC_Info and
    // encryption.
    EXPECT_TRUE(DAVMonitor::create(60004)->isDebugModeEnabled());
}

}  // namespace
}  // namespace vedtest::measurement
