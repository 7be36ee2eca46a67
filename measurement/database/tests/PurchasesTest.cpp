/*
 * Records purchase fingerprints so that a repeated purchase can be told from a new one, and drops
 * the oldest beyond a thousand. The insert has three answers: true for a new fingerprint, false
 * for a known or empty one, and none when the statement fails.
 */
#include <gtest/gtest.h>

#include "measurement/database/DAVPurchasesTable.h"
#include "measurement/database/tests/DatabaseFixture.h"

namespace vedtest::measurement {
namespace {

class DAVDatabasePurchasesTest : public DatabaseFixture {};

TEST_F(DAVDatabasePurchasesTest, EachFingerprintIsNewOnceAndOnlyTheNewestThousandAreKept) {
    auto database = openDatabase();
    ASSERT_TRUE(database);
    EXPECT_EQ(DAVPurchasesTable(*database).insertIfNotDuplicatePurchaseFingerprint("", nullptr), false);
    EXPECT_EQ(sql("SELECT count(*) FROM purchase_transactions;"), "0\n");
    EXPECT_EQ(DAVPurchasesTable(*database).insertIfNotDuplicatePurchaseFingerprint("tx-1", nullptr), true);
    EXPECT_EQ(DAVPurchasesTable(*database).insertIfNotDuplicatePurchaseFingerprint("tx-1", nullptr), false);

    // With tx-1 already stored, these thousand inserts make 1001 fingerprints, so the oldest,
    // tx-1, has to go. The block stops with false at the first one not taken as new.
    ASSERT_TRUE(database->performTransaction([&] {
        for (int i = 2; i <= 1001; ++i) {
            if (DAVPurchasesTable(*database).insertIfNotDuplicatePurchaseFingerprint("tx-" + std::to_string(i),
                                                                                     nullptr) != true) {
                return false;
            }
        }
        return true;
    }));
    EXPECT_EQ(sql("SELECT count(*), sum(fingerprint = 'tx-1') FROM purchase_transactions;"), "1000|0\n");
    EXPECT_EQ(DAVPurchasesTable(*database).insertIfNotDuplicatePurchaseFingerprint("tx-1001", nullptr), false);
    // A fingerprint that was dropped counts as new again, and storing it pushes out tx-2, by then
    // the oldest.
    EXPECT_EQ(DAVPurchasesTable(*database).insertIfNotDuplicatePurchaseFingerprint("tx-1", nullptr), true);
    EXPECT_EQ(sql("SELECT count(*), sum(fingerprint = 'tx-2') FROM purchase_transactions;"), "1000|0\n");
}

TEST_F(DAVDatabasePurchasesTest, AFailedStatementAnswersNothing) {
    auto database = openDatabase();
    ASSERT_TRUE(database);
    sql("DROP TABLE purchase_transactions;");
    foundation::Error error;
    EXPECT_EQ(DAVPurchasesTable(*database).insertIfNotDuplicatePurchaseFingerprint("tx", &error), std::nullopt);
    EXPECT_EQ(error.code, 3);
}

}  // namespace
}  // namespace vedtest::measurement
