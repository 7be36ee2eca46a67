// End to end: products and purchases given to the SDK host, with a store
// receipt in its bundle, are uploaded to the measurement service on loopback as
// "_iap" events, each once, with the lifetime value they add up to; the
// fingerprints of the purchases stay in the database.

#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>

#include "measurement/engine/tests/EngineFixture.h"
#include "measurement/foundation/DAVDigest.h"
#include "testing/FakeMeasurementService.h"
#include "testing/Patience.h"
#include "testing/Program.h"
#include "testing/ReceiptBuilder.h"
#include "testing/UnreachableEndpoints.h"

namespace vedtest::measurement {
namespace {

// Runs the SDK host as a separate program and checks what it sends and what it leaves behind. The
// test first prepares the bundle, the receipt and a script of store actions, then starts the
// loopback service and the host, and waits for the host to exit. Upload bodies are decoded to text
// with protoc and searched, and the database is queried for the fingerprints. Three purchases are
// scripted, one a repeat, so two events and two fingerprints are expected. The expected lifetime
// value is in micros: 2 × 990000 + 2990000 = 4970000.
class DAVPurchaseHostTest : public EngineFixture {
protected:
    // `protoc --decode` of an upload's body.
    std::string decodedBatch(const std::string& body, size_t index) {
        // The index keeps the files of different uploads apart in the same folder.
        const std::string file = temporaryPath() + "/batch" + std::to_string(index) + ".bin";
        const std::string decoded = file + ".txt";
        EXPECT_TRUE(foundation::FileManager::writeAtomically(file, std::string_view(body)));
        const std::string command = std::string(PROTOC_EXECUTABLE) + " -I " + MEASUREMENT_SCHEMA_DIR +
                                    " --decode=zodazevazirodo.MeasurementBatch zodazevazirodo.proto < " + file + " > " +
                                    decoded;
        // A failed protoc run is recorded as a test failure, but the method still returns whatever
        // the output file holds.
        EXPECT_EQ(std::system(command.c_str()), 0);
        return contentsOf(decoded);
    }
    static size_t occurrences(const std::string& text, const std::string& wanted) {
        size_t count = 0;
        // The search resumes one character after the start of a match, so overlapping matches
        // count too: "aa" occurs twice in "aaa".
        for (size_t at = text.find(wanted); at != std::string::npos; at = text.find(wanted, at + 1)) ++count;
        return count;
    }
};

TEST_F(DAVPurchaseHostTest, PurchasesAreUploadedOnceWithTheirLifetimeValue) {
    writeInfoPlist(
        {{"CFBundleIdentifier", foundation::Value("com.example.app")}, {"CFBundleVersion", foundation::Value("1")}});
    // The bundle's files must be in place before the host starts, as it is given this folder on
    // its command line.
    ASSERT_TRUE(foundation::FileManager::writeDictionary(
        bundlePath() + "/VazuruService-Info.plist",
        {{"VAZURU_APP_ID", foundation::Value(kAppID)}, {"VUR_SENDER_ID", foundation::Value("1234")}}));
    // The receipt lists the monthly subscription under transaction 2000, the identifier the script
    // uses for that purchase. The gems have no entry in it.
    const auto receipt = ReceiptBuilder()
                             .originalVersion("1")
                             .inAppPurchase({.productID = "monthly",
                                             .transactionID = "2000",
                                             .originalTransactionID = "2000",
                                             .expirationDate = "2027-01-01T00:00:00Z",
                                             .freeTrial = 0,
                                             .introductoryOffer = 0})
                             .bytes();
    writeResource("StoreKit/receipt", std::string(receipt.begin(), receipt.end()));

    FakeMeasurementService service;
    ASSERT_TRUE(service.start());
    const std::string input = temporaryPath() + "/host.in", output = temporaryPath() + "/host.out",
                      errors = temporaryPath() + "/host.err";
    // The same gems transaction comes again, as the store may hand it over twice.
    ASSERT_TRUE(foundation::FileManager::writeAtomically(input, std::string_view("product gems 0.99 EUR \"Gem pack\"\n"
                                                                                 "product monthly 2.99 EUR\n"
                                                                                 "purchase gems 2 1000\n"
                                                                                 "purchase monthly 1 2000 2000\n"
                                                                                 "sync\n"
                                                                                 "purchase gems 2 1000\n"
                                                                                 "sync\n"
                                                                                 "advance 86400\n")));
    auto environment = unreachableEndpoints();
    // The host works in the fixture's container, so the database it writes is the one queried at
    // the end.
    environment["VED_CONTAINER"] = containerPath();
    Program host({VED_SDK_HOST, "--bundle", bundlePath(), "--measure", "--hang-seconds",
                  std::to_string(vedtest::kHangSeconds), "--virtual-clock", "--measurement-url", service.baseURL()},
                 environment, input, output, errors);
    // The exit has to come first: uploads and database are read only once the host has finished.
    // Its output and errors are printed if it did not exit with 0.
    ASSERT_EQ(host.waitForExit(vedtest::kHangSeconds), 0) << contentsOf(output) << contentsOf(errors);

    std::string batches;
    const auto uploads = service.uploads();
    // The decoded uploads are joined into one text, so the counts below do not depend on how the
    // events were spread over batches.
    for (size_t i = 0; i < uploads.size(); ++i) batches += decodedBatch(uploads[i].request.body, i);
    EXPECT_EQ(occurrences(batches, "name: \"_iap\""), 2u) << batches;
    // The closing quote is part of the searched text, so "_iap" does not match inside "_iapx" and
    // the two counts stay separate.
    EXPECT_EQ(occurrences(batches, "name: \"_iapx\""), 0u);
    // 2 × 0.99 EUR and one month at 2.99 EUR.
    EXPECT_TRUE(std::regex_search(batches, std::regex("name: \"_ltv_EUR\"\\s+int_value: 4970000"))) << batches;
    // The query sorts by digest, whose order need not follow that of the identifiers, hence min
    // and max. Two rows for three purchases show that the repeated transaction 1000 was stored
    // once.
    const std::string first = *dav_MD5String("1000"), second = *dav_MD5String("2000");
    EXPECT_EQ(sql("SELECT fingerprint FROM purchase_transactions ORDER BY fingerprint;"),
              std::min(first, second) + "\n" + std::max(first, second) + "\n");
}

}  // namespace
}  // namespace vedtest::measurement
