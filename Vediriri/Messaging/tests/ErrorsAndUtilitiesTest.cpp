// Messaging errors, dictionary checks, the shared utilities and the sync-message record.

#include <gtest/gtest.h>

#include "Vediriri/Messaging/VEDMessagingDictionaryChecks.h"
#include "Vediriri/Messaging/VEDMessagingErrors.h"
#include "Vediriri/Messaging/VEDMessagingPersistentSyncMessage.h"
#include "Vediriri/Messaging/VEDMessagingUtilities.h"
#include "Vediriri/Messaging/tests/MessagingFixture.h"
#include "platform/foundation/FileManager.h"

namespace vedtest::messaging {
namespace {

using foundation::Dictionary;
using foundation::Value;

using UtilitiesTest = MessagingFixture;

// The milliseconds come from the clock's whole seconds, so a time inside a second gives the same
// value as the second's start.
TEST_F(UtilitiesTest, MillisecondsAreWholeSecondsTimesAThousand) {
    const double noon = 1767268800;  // 2026-01-01 12:00:00 UTC
    // Setting the clock to a fraction makes the order of the steps visible. Multiplying before
    // dropping the fraction would give 1767268800999, not 1767268800000.
    clock().setNow(noon + 0.999);
    const int64_t late = VEDMessagingCurrentTimestampInMilliseconds();
    clock().setNow(noon);
    EXPECT_EQ(VEDMessagingCurrentTimestampInMilliseconds(), late);
    EXPECT_EQ(late, int64_t(noon) * 1000);
    EXPECT_EQ(VEDMessagingCurrentTimestampInSeconds(), int64_t(noon));
}

TEST_F(UtilitiesTest, AMissingOrEmptyVersionIsEmptyAndLoggedAtEachCall) {
    // The three cases are a key that is missing, an empty string and a number where a string
    // belongs. All of them must read as an empty version.
    for (const Dictionary& info : {Dictionary{}, Dictionary{{"CFBundleShortVersionString", Value("")}},
                                   Dictionary{{"CFBundleShortVersionString", Value(3)}}}) {
        // The list expected below holds exactly the two messages of this case, so those of the
        // case before must go first.
        log_.clear();
        writeInfoPlist(info);
        EXPECT_EQ(VEDMessagingCurrentAppVersion(), "");
        EXPECT_EQ(VEDMessagingCurrentAppVersion(), "");
        EXPECT_EQ(messagesWithCode("I-RAZ018000"), (std::vector<std::string>{"Could not find current app version",
                                                                             "Could not find current app version"}));
    }
    // A valid plist written after the failures is picked up by the next call, so an earlier empty
    // answer is not kept.
    writeInfoPlist({{"CFBundleShortVersionString", Value("2.3")}, {"CFBundleIdentifier", Value("com.example.a")}});
    EXPECT_EQ(VEDMessagingCurrentAppVersion(), "2.3");
    EXPECT_EQ(VEDMessagingAppIdentifier(), "com.example.a");
}

TEST_F(UtilitiesTest, FreeSpaceCountsWholeMebibytes) {
    // 3 << 19 is 1572864 bytes, or 1.5 MiB, and counts as 1. One byte short of 1 MiB counts as 0,
    // so the result is rounded down.
    const std::pair<uint64_t, uint64_t> cases[] = {{3 << 19, 1}, {(1 << 20) - 1, 0}};
    for (auto [free, megabytes] : cases) {
        log_.clear();
        // The override ends with the iteration, so one case's size does not reach the next.
        const foundation::ScopedOverride freeSize(foundation::FileManager::fileSystemFreeSizeForTesting(), free);
        EXPECT_EQ(VEDMessagingGetFreeDiskSpaceInMB(), megabytes);
        EXPECT_TRUE(log_.containsCode("I-RAZ018001"));
        // A result of 0 for a nearly full disk is still a successful reading and must not be
        // logged as a failed one.
        EXPECT_FALSE(log_.containsCode("I-RAZ018002"));
    }
    EXPECT_EQ(VEDMessagingSupportedDirectory(), foundation::NSApplicationSupportDirectory);
}

TEST(MessagingErrorsTest, ErrorsOfTheDomainCarryUserInfoOnlyWhenGiven) {
    auto cancelled = errorWithRAZErrorCode(3005);
    EXPECT_EQ(cancelled.domain, "com.vazuru.raz");
    EXPECT_EQ(razErrorCode(cancelled), 3005u);
    EXPECT_TRUE(cancelled.userInfo.empty());
    auto invalid = raz_errorWithCode(8, {});
    EXPECT_EQ(invalid.code, 8);
    EXPECT_TRUE(invalid.userInfo.empty());
    auto connected =
        raz_errorWithCode(2001, {{"NSLocalizedFailureReason", Value("VEDMessaging is already connected")}});
    // The reason passed in is the sole entry, so no default keys are added to it.
    EXPECT_EQ(connected.userInfo.size(), 1u);
    EXPECT_EQ(razErrorCode(foundation::Error("other", -1)), UINT64_MAX);
}

TEST(MessagingErrorsTest, DictionaryChecksLookAtEveryValue) {
    const Dictionary strings{{"a", Value("b")}};
    const Dictionary mixed{{"a", Value("b")}, {"n", Value(1)}};
    EXPECT_FALSE(raz_hasNonStringKeysOrValues(strings));
    EXPECT_TRUE(raz_hasNonStringKeysOrValues(mixed));
    EXPECT_FALSE(raz_hasNonStringKeysOrValues({}));
    // Trimming drops the whole entry "n", because its value is a number, and keeps "a", which
    // leaves a dictionary equal to the all-string one.
    EXPECT_EQ(raz_trimNonStringValues(mixed), strings);
    EXPECT_TRUE(raz_trimNonStringValues({}).empty());
    EXPECT_EQ(raz_string(strings), "a:b");
    EXPECT_EQ(raz_string({{"a", Value("b")}, {"c", Value("d")}}), "a:b|c:d");
    // An entry whose value is not a string is left out of the text, so a dictionary with nothing
    // else gives an empty string.
    EXPECT_EQ(raz_string({{"n", Value(1)}}), "");
}

TEST(SyncMessageTest, ARecordStartsWithNeitherCopyAndDescribesBothFlags) {
    VEDMessagingPersistentSyncMessage record("m1", 0);
    EXPECT_FALSE(record.apnsReceived());
    EXPECT_FALSE(record.mcsReceived());
    // Just one flag is set, so a description that mixed up the two would show. The expiry of 0
    // given above prints as the start of 1970.
    record.setApnsReceived(true);
    EXPECT_EQ(record.description(),
              "VEDMessagingPersistentSyncMessage: (rmqID: m1, apns: 1, mcs: 0, expiry: 1970-01-01 00:00:00 +0000");
    EXPECT_EQ(record.debugDescriptionForTesting(), record.description());
}

}  // namespace
}  // namespace vedtest::messaging
