// The store receipt's fields, read from receipts the ReceiptBuilder makes, and the
// original-version check against the main bundle's build version.

#include <gtest/gtest.h>

#include <filesystem>

#include "measurement/engine/DAVParseVersion.h"
#include "measurement/foundation/DAVAEU.h"
#include "measurement/foundation/tests/MeasurementFixture.h"
#include "measurement/reporters/DAVReceiptFields.h"
#include "measurement/reporters/Testing.h"
#include "measurement/reporters/tests/MonitorReports.h"
#include "platform/foundation/ProcessInfo.h"
#include "testing/ReceiptBuilder.h"

namespace vedtest::measurement {
namespace {

using foundation::Value;
using Purchase = ReceiptBuilder::InAppPurchase;

// The receipt readers' codes.
constexpr int64_t kFirstReceiptCode = 39002, kLastReceiptCode = 39030;

// Each test builds receipt bytes, hands them to the parsing functions and checks two results: the
// values that come back and the codes the monitor reported on the way. The recorder in reports_ is
// shared by the whole test, so a test that runs several cases clears it between them.
class DAVReceiptFieldsTest : public MeasurementFixture {
protected:
    void SetUp() override {
        MeasurementFixture::SetUp();
        reports_.emplace();
    }
    void TearDown() override {
        // The recorder goes first, so it does not outlive what the base fixture set up.
        reports_.reset();
        MeasurementFixture::TearDown();
    }
    // Codes outside 39002 to 39030 are left out, so an empty list means no receipt message, not a
    // silent monitor.
    std::vector<int64_t> receiptCodes() const { return reports_->codes(kFirstReceiptCode, kLastReceiptCode); }
    std::optional<MonitorReports> reports_;  // from the test's start, after the fixture's resets
};

// The offset of every in-app record start in the receipt.
std::vector<long> recordStarts(const foundation::Data& receipt) {
    // The matcher answers for one offset at a time, so each byte position is tried. The offsets
    // come out ascending, which makes starts[0] the record added first; an empty receipt gives an
    // empty list.
    std::vector<long> starts;
    for (long offset = 0; offset < long(receipt.size()); ++offset) {
        if (DAVMatchIWithData(receipt, offset)) starts.push_back(offset);
    }
    return starts;
}

TEST_F(DAVReceiptFieldsTest, ARecordOfTheProductGivesEveryFieldUpToTheNextRecord) {
    // Both records have the same product but opposite flags, and the second leaves out the
    // original transaction and the expiration date. A parser that ran past a record's end, or kept
    // values between calls, would therefore give a visibly wrong field.
    const auto receipt = ReceiptBuilder()
                             .originalVersion("1.0")
                             .inAppPurchase({.productID = "gems",
                                             .transactionID = "1000",
                                             .originalTransactionID = "999",
                                             .expirationDate = "2027-01-01T00:00:00Z",
                                             .freeTrial = 1,
                                             .introductoryOffer = 0,
                                             .purchaseType = 2})
                             .inAppPurchase({.productID = "gems",
                                             .transactionID = "1001",
                                             .freeTrial = 0,
                                             .introductoryOffer = 1,
                                             .purchaseType = 1})
                             .bytes();
    const auto starts = recordStarts(receipt);
    // An assertion rather than an expectation, because starts[0] and starts[1] are indexed below.
    ASSERT_EQ(starts.size(), 2u);
    auto first = DAVParseInAppPurchaseItemFromData(receipt, starts[0], "gems");
    ASSERT_TRUE(first);
    EXPECT_EQ(first->productID, "gems");
    EXPECT_EQ(first->transactionID, "1000");
    EXPECT_EQ(first->originalTransactionID, "999");
    EXPECT_EQ(first->subscriptionExpirationDateIA5String, "2027-01-01T00:00:00Z");
    EXPECT_TRUE(first->isFreeTrial());
    EXPECT_FALSE(first->isIntroductoryOffer());
    EXPECT_EQ(first->purchaseType, 2);
    auto second = DAVParseInAppPurchaseItemFromData(receipt, starts[1], "gems");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->transactionID, "1001");
    EXPECT_FALSE(second->originalTransactionID) << "the first record's fields stay in it";
    EXPECT_FALSE(second->subscriptionExpirationDateIA5String);
    EXPECT_FALSE(second->isFreeTrial());
    EXPECT_TRUE(second->isIntroductoryOffer());
    EXPECT_EQ(second->purchaseType, 1);
    // Both records carry each flag as 0 or 1 and a purchase type, so neither parse has anything to
    // report.
    EXPECT_TRUE(receiptCodes().empty());
    // Where no record starts, nothing is read and nothing logged.
    EXPECT_FALSE(DAVParseInAppPurchaseItemFromData(receipt, starts[0] + 1, "gems"));
    // An offset equal to the size is one past the last byte, so this checks the upper bound.
    EXPECT_FALSE(DAVParseInAppPurchaseItemFromData(receipt, long(receipt.size()), "gems"));
    EXPECT_TRUE(receiptCodes().empty());
}

TEST_F(DAVReceiptFieldsTest, ARecordOfAnotherProductGivesNothingSilently) {
    // The record has no introductory offer flag and no purchase type, which would be reported if
    // the product matched. The empty code list thus shows that a foreign product is dropped
    // without those messages.
    const auto receipt = ReceiptBuilder().inAppPurchase({.productID = "coins", .freeTrial = 1}).bytes();
    const auto starts = recordStarts(receipt);
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_FALSE(DAVParseInAppPurchaseItemFromData(receipt, starts[0], "gems"));
    EXPECT_TRUE(receiptCodes().empty());
}

TEST_F(DAVReceiptFieldsTest, MissingOrUnexpectedFlagsAndTypesAreNoWithTheirMessages) {
    struct Case {
        Purchase purchase;
        bool freeTrial;
        std::vector<int64_t> codes;
        std::vector<int64_t> contexts;  // each message's one context
    };
    // The first case leaves out both flags and the type and gets three messages, each with context
    // 0. In the others the context is the odd value itself: a free trial of 2 reads as no with
    // 39025, and an introductory offer of 7 reads as no with 39028 while the valid free trial of 1
    // stays yes.
    const Case cases[] = {
        {{.productID = "gems"}, false, {39030, 39026, 39029}, {0, 0, 0}},
        {{.productID = "gems", .freeTrial = 2, .introductoryOffer = 0, .purchaseType = 1}, false, {39025}, {2}},
        {{.productID = "gems", .freeTrial = 1, .introductoryOffer = 7, .purchaseType = 1}, true, {39028}, {7}},
    };
    for (const auto& c : cases) {
        // The recorder spans all cases, so without this the codes of one would be counted in the
        // next.
        reports_->clear();
        const auto receipt = ReceiptBuilder().inAppPurchase(c.purchase).bytes();
        // at(0) throws if no record start is found, where plain indexing would read past an empty
        // vector.
        auto item = DAVParseInAppPurchaseItemFromData(receipt, recordStarts(receipt).at(0), "gems");
        ASSERT_TRUE(item);
        EXPECT_EQ(item->isFreeTrial(), c.freeTrial);
        EXPECT_FALSE(item->isIntroductoryOffer());
        // Comparing vectors also fixes the order of the messages, here and for the contexts below.
        EXPECT_EQ(receiptCodes(), c.codes);
        std::vector<int64_t> contexts;
        for (const auto& report : reports_->inRange(kFirstReceiptCode, kLastReceiptCode)) {
            EXPECT_EQ(report.level, 5);
            contexts.push_back(report.contexts.at(0).longLongValue());
        }
        EXPECT_EQ(contexts, c.contexts);
    }
}

TEST_F(DAVReceiptFieldsTest, TheLastWildcardByteIsTheValuesLengthEvenFromOneHundredAndTwentyEightOn) {
    // One fixed byte, then one wildcard: the byte at the wildcard gives the length, and the value
    // is the bytes that follow it.
    const uint8_t pattern[] = {0x0C, kDAVByteSequenceWildcard};
    // Makes two header bytes and the given number of filler bytes, so data(129) is 131 bytes long.
    auto data = [](size_t following) {
        foundation::Data bytes{0x0C, 0x81};
        bytes.resize(bytes.size() + following, 'a');
        return bytes;
    };
    // 0x81 read as a length of 129, with 39027, when that many bytes follow.
    auto value = DAVMatchByteSequence(pattern, data(129), 0);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->size(), 129u);
    EXPECT_EQ(receiptCodes(), (std::vector<int64_t>{39027}));
    reports_->clear();
    // One byte short: 128 follow where 0x81 asks for 129. The match fails, and 39027 is not logged
    // for a value that is not there.
    EXPECT_FALSE(DAVMatchByteSequence(pattern, data(128), 0));
    EXPECT_TRUE(receiptCodes().empty()) << "absent and silent";

    struct Case {
        foundation::Data data;
        // Signed, so that an offset before the start can be tried.
        long offset;
        bool matches;
    };
    const uint8_t shortPattern[] = {0x0C, kDAVByteSequenceWildcard};
    const uint8_t noWildcard[] = {0x0C, 0x01};
    // Except for the row with offset 1, matching begins at the first byte. In that row the leading
    // 0x00 is skipped, 0x0C matches at offset 1, the length 1 is read at offset 2 and 'x' is the
    // value.
    const Case cases[] = {
        {{0x0C, 0x01, 'x'}, 0, true},       {{0x0C, 0x01, 'x'}, -1, false},
        {{0x0C, 0x01}, 0, false},       // the pattern must end before the data does
        {{0x0C, 0x00, 'x'}, 0, false},  // a length of 0 is none
        {{0x0C, 0x02, 'x'}, 0, false},  // fewer bytes than the length
        {{0x0D, 0x01, 'x'}, 0, false},  // a fixed byte differs
        {{0x00, 0x0C, 0x01, 'x'}, 1, true}, {{}, 0, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DAVMatchByteSequence(shortPattern, c.data, c.offset).has_value(), c.matches)
            << testing::PrintToString(c.data) << " at " << c.offset;
    }
    // The bytes equal the pattern exactly, but a length is taken from a wildcard position, so a
    // pattern without one gives no value.
    EXPECT_FALSE(DAVMatchByteSequence(noWildcard, foundation::Data{0x0C, 0x01, 'x'}, 0)) << "nothing collected";
}

// Adds a bundle with a receipt to the receipt fixture. The version answer is remembered once
// worked out, so install() has to run before each DAVParseVersion() call that should look at a new
// receipt.
class DAVParseVersionTest : public DAVReceiptFieldsTest {
protected:
    // A device install (not a simulator) whose receipt file has the bytes, or none.
    void install(const char* model, std::optional<foundation::Data> receipt, const char* receiptName = "receipt") {
        // State left by an earlier case has to go first, or its answer would be given again.
        measurement_reporters::resetForTesting();
        DAVAEU::resetForTesting();  // the device model is read once
        // emplace destroys the previous override before it makes the new one, so repeated installs
        // do not stack up.
        model_.emplace(foundation::ProcessInfo::machineHardwareNameForTesting(), model);
        const std::string path = bundlePath() + "/StoreKit/" + receiptName;
        receiptPath_.emplace(foundation::Bundle::appStoreReceiptPathForTesting(), path);
        // Clears the receipt of an earlier case, whatever its name. The directory is made again,
        // so without a receipt just the file is absent.
        std::filesystem::remove_all(bundlePath() + "/StoreKit");
        std::filesystem::create_directories(bundlePath() + "/StoreKit");
        // No value and empty data differ: the first leaves no file (39002 below), the second
        // writes a file of zero bytes (39004).
        if (receipt)
            writeResource(std::string("StoreKit/") + receiptName, std::string(receipt->begin(), receipt->end()));
    }

    // Members rather than locals, since the overrides must still hold after install() returns,
    // while the version is read.
    std::optional<foundation::ScopedOverride<std::optional<std::string>>> model_;
    std::optional<foundation::ScopedOverride<std::string>> receiptPath_;
};

TEST_F(DAVParseVersionTest, TheOriginalVersionIsComparedWithTheBuildVersionOnADevice) {
    writeInfoPlist({{"CFBundleVersion", Value("1")}});
    struct Case {
        const char* model;
        std::optional<foundation::Data> receipt;
        const char* receiptName;
        bool same;
        std::vector<int64_t> codes;
    };
    // The build version stays "1", so an original version of "1" is the same and "2" is different,
    // neither with a message. A receipt with just a purchase has no original version and gives
    // 39006. The last two rows would fail if the receipt were read: one has no file, the other
    // holds "2".
    const Case cases[] = {
        {"iPhone10,3", ReceiptBuilder().originalVersion("1").bytes(), "receipt", true, {}},
        {"iPhone10,3", ReceiptBuilder().originalVersion("2").bytes(), "receipt", false, {}},
        {"iPhone10,3", ReceiptBuilder().inAppPurchase({.productID = "gems"}).bytes(), "receipt", false, {39006}},
        {"iPhone10,3", foundation::Data{}, "receipt", false, {39004}},
        {"iPhone10,3", std::nullopt, "receipt", false, {39002}},
        // The simulator and a sandbox receipt answer YES without reading anything.
        {"x86_64", std::nullopt, "receipt", true, {}},
        {"iPhone10,3", ReceiptBuilder().originalVersion("2").bytes(), "sandboxReceipt", true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.model) + " " + c.receiptName);
        install(c.model, c.receipt, c.receiptName);
        // Cleared after the install, so just the messages of the version check are compared.
        reports_->clear();
        EXPECT_EQ(DAVParseVersion(), c.same);
        EXPECT_EQ(receiptCodes(), c.codes);
    }
}

TEST_F(DAVParseVersionTest, TheAnswerIsWorkedOutOnceAndABadlyTaggedVersionIsStillRead) {
    writeInfoPlist({{"CFBundleVersion", Value("1.2")}});
    // An IA5String where a UTF8String belongs, with a length byte that does not fit.
    const foundation::Data receipt{0x30, 0x0F, 0x30, 0x0D, 0x02, 0x01, 0x13, 0x02, 0x01,
                                   0x01, 0x04, 0x05, 0x16, 0x07, '1',  '.',  '2'};
    install("iPhone10,3", receipt);
    // The string's length byte says 7 while three characters are left, yet "1.2" is read and
    // equals the build version.
    EXPECT_TRUE(DAVParseVersion());
    EXPECT_EQ(receiptCodes(), (std::vector<int64_t>{39007, 39008}));
    // With the receipt gone, a new reading would answer no with 39002, as in the test above, so a
    // yes here must be the remembered answer.
    std::filesystem::remove_all(bundlePath() + "/StoreKit");
    EXPECT_TRUE(DAVParseVersion()) << "worked out once";
}

}  // namespace
}  // namespace vedtest::measurement
