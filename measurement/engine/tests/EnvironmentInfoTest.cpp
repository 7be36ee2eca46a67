/*
 * Checks what the shared environment info answers while the platform's own answers are replaced by
 * scoped overrides: system version, hardware name, preferred languages, time zone and clock. An
 * override lasts as long as its object, so it stays a named local until the test's last question.
 * Log counts are read after settle().
 */
#include <gtest/gtest.h>

#include "measurement/engine/DAVEnvironmentInfo.h"
#include "measurement/foundation/tests/MeasurementFixture.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/TimeZone.h"

namespace vedtest::measurement {
namespace {

class DAVEnvironmentInfoTest : public MeasurementFixture {};

TEST_F(DAVEnvironmentInfoTest, TheDeviceAnswersAndWhatIsMissingIsReported) {
    const foundation::ScopedOverride version(foundation::ProcessInfo::operatingSystemVersionForTesting(),
                                             foundation::OperatingSystemVersion{16, 4, 0});
    const foundation::ScopedOverride model(foundation::ProcessInfo::machineHardwareNameForTesting(), "iPhone10,3");
    foundation::ScopedOverride languages(foundation::Locale::preferredLanguagesForTesting(), {"pt-BR", "en-US"});
    auto environment = DAVEnvironmentInfo::sharedInstance();
    EXPECT_EQ(environment, DAVEnvironmentInfo::sharedInstance());
    // The trailing zero of {16, 4, 0} is left out.
    EXPECT_EQ(environment->deviceOSVersion(), "16.4");
    EXPECT_EQ(environment->deviceModel(), "iPhone10,3");
    // The first preferred language is the one reported, in lower case.
    EXPECT_EQ(environment->userDefaultLanguage(), "pt-br");

    // The same instance answers differently after this, so the language is not kept from the
    // earlier call.
    languages.set({});
    EXPECT_EQ(environment->userDefaultLanguage(), std::nullopt);
    settle();
    EXPECT_EQ(logged("I-ZUD014001"), 1u);
}

TEST_F(DAVEnvironmentInfoTest, AnEmptyDeviceModelIsReportedOnce) {
    const foundation::ScopedOverride model(foundation::ProcessInfo::machineHardwareNameForTesting(),
                                           std::nullopt);  // uname fails
    auto environment = DAVEnvironmentInfo::sharedInstance();
    EXPECT_EQ(environment->deviceModel(), "");
    EXPECT_EQ(environment->deviceModel(), "");
    settle();
    // Both calls answer with the empty string, but the second adds no message.
    EXPECT_EQ(logged("I-ZUD014000"), 1u);
}

TEST_F(DAVEnvironmentInfoTest, TheTimeZoneOffsetIsInMinutesTruncated) {
    const foundation::ScopedOverride local(foundation::TimeZone::localForTesting(), "America/St_Johns");
    clock().setNow(1768478400);  // 15 January 2026, standard time: 3 h 30 min behind GMT
    // -(3 * 60 + 30) = -210; in July the zone is 2 h 30 min behind, which gives -150.
    EXPECT_EQ(DAVEnvironmentInfo::sharedInstance()->timeZoneOffsetMinutes(), -210);
    clock().setNow(1784116800);  // 15 July 2026, daylight time
    EXPECT_EQ(DAVEnvironmentInfo::sharedInstance()->timeZoneOffsetMinutes(), -150);
}

}  // namespace
}  // namespace vedtest::measurement
