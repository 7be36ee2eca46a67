/*
 * Checks how the app decides between the production and sandbox APNs environments from its
 * embedded provisioning profile. The fixture writes a made-up profile into the test bundle, and a
 * table of cases varies the file, the simulated environment and the presence of messaging, then
 * compares the decision and the one configuration line logged, if any. A second test shows that
 * the sandbox answer is held for the process while the production answer is worked out again.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Vediriri/InstanceID/VIVUrudorodIZAPNSEnvironment.h"
#include "Vediriri/InstanceID/tests/FacadeFixture.h"
#include "platform/foundation/FileManager.h"
#include "platform/utilities/AppEnvironmentUtil.h"

namespace {

constexpr const char kNoEnvironment[] =
    "No aps-environment set. If testing on a device APNS is not correctly configured. Please recheck your provisioning "
    "profiles. If testing on a simulator this is fine since APNS doesn't work on the simulator.";

// A profile as it ships: binary signature bytes around an XML property list.
std::string profileWithPlist(const std::string& plistBody) {
    // The lengths are given because the bytes include 0x00, at which a plain C string would end: 5
    // bytes before the XML and 3 after it.
    return std::string("\x30\x82\x0f\x00\xff", 5) + "<?xml version=\"1.0\"?>\n<plist version=\"1.0\">" + plistBody +
           "</plist>" + std::string("\x00\x01\x80", 3);
}

class APNSEnvironment : public vedtest::instanceid::InstanceIDTestFixture {
protected:
    // The old file goes first, so that nullopt leaves no file at all. An empty string still writes
    // a file of zero bytes, which the table treats as a separate case.
    void writeProfile(const std::optional<std::string>& bytes) {
        (void)foundation::FileManager::removeItemAtPath(bundlePath() + "/embedded.mobileprovision");  // if any
        if (bytes) writeResource("embedded.mobileprovision", *bytes);
    }
    // The messages of the APNs configuration-error lines (3014 or 3015).
    std::vector<std::string> configurationErrors(long code) const {
        std::vector<std::string> messages;
        for (const auto& entry : log.entriesWithCode(VIVUrudorodIZLogger::formatMessageCode(code))) {
            messages.push_back(entry.message);
        }
        return messages;
    }

    utilities::LoggerCapture log;
};

TEST_F(APNSEnvironment, EveryProblemWithTheProfileMeansProduction) {
    VEDSetLoggerLevel(VEDLoggerLevelDebug);
    // In each case the log expectation is a prefix, and logCode counts only when logStart is not
    // empty. The app-store case carries a development profile yet expects production, so the
    // build's origin outranks the profile.
    struct Case {
        const char* what;
        std::optional<std::string> profile;
        utilities::VZUAppEnvironmentUtil::Overrides environment;
        bool messaging;
        bool production;
        long logCode;
        std::string logStart;  // empty: no configuration-error line at all
    } cases[] = {
        {"development profile",
         profileWithPlist("<dict><key>ProvisionedDevices</key><array/><key>Entitlements</key><dict>"
                          "<key>aps-environment</key><string>development</string></dict></dict>"),
         {},
         false,
         false,
         0,
         ""},
        {"production profile",
         profileWithPlist("<dict><key>Entitlements</key><dict><key>aps-environment</key><string>production</string>"
                          "</dict></dict>"),
         {},
         true,
         true,
         0,
         ""},
        {"no property list in the file", std::string("\x30\x82 just bytes", 13), {}, true, true, 0, ""},
        {"no file", std::nullopt, {}, false, true, 3015, "Error while reading embedded mobileprovision "},
        {"an empty file", std::string(), {}, false, true, 3015, "Error while reading embedded mobileprovision (null)"},
        {"a property list that is no dictionary",
         profileWithPlist("<array/>"),
         {},
         false,
         true,
         3015,
         "Error while converting assumed plist to dict"},
        {"no environment, with messaging", profileWithPlist("<dict/>"), {}, true, true, 3014, kNoEnvironment},
        {"a simulator",
         profileWithPlist("<dict/>"),
         {.isSimulator = true},
         false,
         true,
         3015,
         "Running InstanceID on a simulator doesn't have APNS. Use prod profile by default."},
        {"an app-store build",
         profileWithPlist("<dict><key>Entitlements</key><dict><key>aps-environment</key><string>development</string>"
                          "</dict></dict>"),
         {.isFromAppStore = true},
         false,
         true,
         0,
         ""},
    };
    for (const auto& c : cases) {
        log.clear();
        writeProfile(c.profile);
        // The override and the optional messaging class below both live for one pass of the loop,
        // so no case sees the environment of the one before it.
        const foundation::ScopedOverride environment(utilities::VZUAppEnvironmentUtil::overridesForTesting(),
                                                     c.environment);
        std::optional<runtime::ScopedClass> messaging;
        if (c.messaging) messaging.emplace(vedtest::instanceid::messagingClass());

        // The expected answer changes from case to case within one process, so this call cannot
        // rest on an earlier decision.
        EXPECT_EQ(VIVUrudorodIZIsProductionApp(), c.production) << c.what;
        auto errors = configurationErrors(3014);
        auto debugLines = configurationErrors(3015);
        // Both codes are gathered into one list, so a case fails when it logs the right line plus
        // one under the other code.
        errors.insert(errors.end(), debugLines.begin(), debugLines.end());
        if (c.logStart.empty()) {
            EXPECT_TRUE(errors.empty()) << c.what << ": " << (errors.empty() ? "" : errors[0]);
        } else {
            // This must stop the test on failure, since errors[0] is read next.
            ASSERT_EQ(errors.size(), 1u) << c.what;
            // rfind with position 0 can match only at the start, which makes this a prefix test.
            // It leaves room for message endings that vary, as in the case without a file.
            EXPECT_EQ(errors[0].rfind(c.logStart, 0), 0u) << c.what << ": " << errors[0];
            EXPECT_EQ(configurationErrors(c.logCode).size(), 1u) << c.what;
        }
    }
}

TEST_F(APNSEnvironment, TheSandboxDecisionIsTakenOncePerProcess) {
    writeProfile(profileWithPlist(
        "<dict><key>Entitlements</key><dict><key>aps-environment</key><string>development</string></dict></dict>"));
    // This first call fixes the answer from the development profile. With the file gone, the
    // sandbox answer stays true while the production check, reading afresh, also says true.
    EXPECT_TRUE(VIVUrudorodIZIsSandboxApp());
    writeProfile(std::nullopt);
    EXPECT_TRUE(VIVUrudorodIZIsSandboxApp());
    EXPECT_TRUE(VIVUrudorodIZIsProductionApp());
}

}  // namespace
