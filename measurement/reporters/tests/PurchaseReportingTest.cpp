// Purchases from the default payment queue through the analytics layer, the engine's filter,
// the product cache and the receipt to the "_iap" and "_iapx" events the engine stores, and
// the transaction fingerprint.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "measurement/analytics/DAVAnalytics.h"
#include "measurement/engine/tests/EngineFixture.h"
#include "measurement/foundation/DAVDigest.h"
#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "measurement/foundation/tests/ParameterText.h"
#include "measurement/reporters/DAVInAppPurchaseEventParameters.h"
#include "measurement/reporters/DAVInAppPurchaseReporter.h"
#include "measurement/reporters/tests/MonitorReports.h"
#include "platform/dispatch/PendingWork.h"
#include "platform/storekit/SKProductsRequest.h"
#include "testing/Patience.h"
#include "testing/ReceiptBuilder.h"

namespace vedtest::measurement {
namespace {

using foundation::Value;
using storekit::SKPaymentTransaction;
using storekit::SKPaymentTransactionState;
using Purchase = ReceiptBuilder::InAppPurchase;

// Feeds transactions to the default payment queue and checks the purchase events that the engine
// ends up storing. A test sells products and, where needed, writes a receipt; purchase then hands
// over the transactions and waits until the queues, the analytics layer and the engine are done;
// takeHeard returns the purchase events stored since it was last called. A monitor observer
// records report codes along the way, for cases where a purchase is dropped or marked. Two tests
// skip that path in part or whole and call the fingerprint and price functions directly.
struct HeardPurchase {
    std::string name;
    std::string origin;
    foundation::Dictionary parameters;
};

// Holds the observer and the receipt path override in optionals, so that they start and end at
// chosen moments instead of with the fixture object.
class DAVPurchaseReportingTest : public EngineFixture {
protected:
    // The order matters: the observer goes in after the base set-up, whose resets would clear it,
    // and before the start, so that start-up reports are recorded too. The final wait keeps
    // start-up work from mixing with the first purchase.
    void SetUp() override {
        EngineFixture::SetUp();
        reports_.emplace();
        markOpenedBefore();
        DAVAnalytics::startWithAppID(kAppID, "fa", {});
        finishPurchases();
    }
    // The observer is taken off before the base class tears down; left to the member's destructor,
    // it would stay installed throughout that.
    void TearDown() override {
        reports_.reset();
        EngineFixture::TearDown();
    }

    // Waits, in real time with the main loop running, until every queue has run what the
    // purchases set off, the analytics layer and the engine included.
    void finishPurchases() {
        // One pass is not enough, because work finished on one queue can set off more on another.
        // Each round waits for the queues to go quiet, sends a marker through the analytics queue
        // and then lets the engine finish.
        for (int round = 0; round < 3; ++round) {
            const auto limit = std::chrono::steady_clock::now() + std::chrono::duration<double>(vedtest::kHangSeconds);
            // Reaching the limit is not a failure in itself; the loop just ends and the marker
            // below decides.
            while (!dispatch::isQuiescent() && std::chrono::steady_clock::now() < limit) {
                settle();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            // Shared with the block, which could still run after the wait has given up and this
            // method has returned.
            auto done = std::make_shared<std::atomic<bool>>(false);
            DAVAnalytics::queueOperationWithBlock([done] { *done = true; });
            ASSERT_TRUE(foundation::RunLoop::main().runUntil([&done] { return done->load(); }, 60));
            // The engine is fetched only once it exists, so that waiting does not ask for an
            // instance before the analytics layer has made one.
            if (DAVMeasurement::hasSharedInstance()) {
                engine_ = DAVMeasurement::sharedInstance();
                finishWork();
            }
        }
    }
    // The purchase events the engine stored since the last call, as their plain contents.
    std::vector<HeardPurchase> takeHeard() {
        std::vector<HeardPurchase> heard;
        const auto all = stored();
        // Starts at the first stored event not yet looked at. This relies on stored() returning
        // events in a steady order with new ones at the end.
        for (size_t i = seen_; i < all.size(); ++i) {
            const auto& event = all[i].event;
            // Skips rows without a readable event and events other than purchases. They still
            // count as seen, since the position moves past the whole list below.
            if (!event || (event->name() != "_iap" && event->name() != "_iapx")) continue;
            foundation::Dictionary parameters;
            for (const auto& [name, value] : event->parameters()) {
                // Parameters are turned into their plain measured values so that tests can compare
                // them with simple ones; a value with no such form is kept as it is.
                auto measured = DAVValueFromObject(value);
                parameters[name] = measured ? measured->value() : value;
            }
            heard.push_back({event->name(), event->origin(), std::move(parameters)});
        }
        seen_ = all.size();
        return heard;
    }

    // A product the store sells; a price of nullptr has none, a locale without country no currency.
    static std::shared_ptr<storekit::SKProduct> sell(const std::string& identifier, const char* price,
                                                     const char* locale = "de_DE") {
        auto product = std::make_shared<storekit::SKProduct>();
        product->productIdentifier = identifier;
        // Without a price the field stays unset, which is different from a price of zero.
        if (price) product->price = foundation::DecimalNumber::fromString(price);
        product->priceLocale = foundation::Locale(locale);
        product->localizedTitle = "Title of " + identifier;
        storekit::SKProductCatalogue::shared().addProduct(product);
        // The catalogue was given this same object, so a test can still change it after the sale,
        // as the introductory offer test does.
        return product;
    }
    static std::shared_ptr<SKPaymentTransaction> transaction(const std::string& product, long quantity = 1,
                                                             const char* identifier = "1000",
                                                             const char* original = nullptr, double date = 1.7e9) {
        auto made = std::make_shared<SKPaymentTransaction>();
        made->transactionState = SKPaymentTransactionState::Purchased;
        made->payment = {product, quantity};
        made->transactionIdentifier = identifier;
        // Without an original identifier the transaction has no original at all, as for a first
        // purchase. Repurchase tests pass one that differs from the transaction's own identifier.
        if (original) {
            auto originalTransaction = std::make_shared<SKPaymentTransaction>();
            originalTransaction->transactionIdentifier = original;
            made->originalTransaction = originalTransaction;
        }
        made->transactionDate = foundation::Date(date);
        return made;
    }
    void purchase(storekit::SKPaymentTransactions transactions) {
        // Transactions passed together arrive in a single update. The wait afterwards lets callers
        // read the stored events at once.
        storekit::SKPaymentQueue::defaultQueue()->updateTransactions(transactions);
        finishPurchases();
    }
    void writeReceipt(const foundation::Data& bytes, const char* name = "receipt") {
        const std::string folder = bundlePath() + "/StoreKit";
        std::filesystem::create_directories(folder);
        // Replaces the receipt path for the rest of the test; the override lives in a member
        // because it must outlast this method. The file name matters too: a receipt named
        // sandboxReceipt leads to the sandbox mark on a repurchase.
        receiptPath_.emplace(foundation::Bundle::appStoreReceiptPathForTesting(), folder + "/" + name);
        writeResource(std::string("StoreKit/") + name, std::string(bytes.begin(), bytes.end()));
    }

    std::optional<MonitorReports> reports_;
    std::optional<foundation::ScopedOverride<std::string>> receiptPath_;

private:
    size_t seen_ = 0;  // the stored events takeHeard has looked at
};

TEST_F(DAVPurchaseReportingTest, APurchaseIsReportedInMicrosOfItsCurrency) {
    sell("gems", "0.99");
    purchase({transaction("gems", 2)});
    auto heard = takeHeard();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].name, "_iap");
    EXPECT_EQ(heard[0].origin, "auto");
    // The whole dictionary is compared, so an extra parameter would fail as well as a missing one.
    // Price is for one unit, 0.99 × 1000000 = 990000, and value is that times the quantity of 2.
    EXPECT_EQ(heard[0].parameters, (foundation::Dictionary{{"product_id", Value("gems")},
                                                           {"price", Value(int64_t(990000))},
                                                           {"value", Value(int64_t(1980000))},
                                                           {"quantity", Value(int64_t(2))},
                                                           {"currency", Value("EUR")},
                                                           {"product_name", Value("Title of gems")},
                                                           {"_o", Value("auto")},
                                                           {"_c", Value(int64_t(1))}}));  // a conversion
    // Cached now: a second purchase asks the store nothing more.
    purchase({transaction("gems", 1, "1001")});
    EXPECT_EQ(takeHeard().size(), 1u);
    // The count covers both purchases: the first one started the request.
    EXPECT_EQ(storekit::SKProductCatalogue::shared().startedRequests(), 1);
}

TEST_F(DAVPurchaseReportingTest, IncompletePurchasesAndOtherStatesAreNotReported) {
    sell("gems", "0.99");
    sell("free", nullptr);
    sell("nowhere", "1.50", "en");
    sell("huge", "10000000000000");  // 10^19 micros: beyond 64 bits
    // Each of these fails for one reason of its own: a quantity of 0, no price, no currency and a
    // price too large.
    storekit::SKPaymentTransactions transactions{transaction("gems", 0, "1"), transaction("free", 1, "2"),
                                                 transaction("nowhere", 1, "3"), transaction("huge", 1, "4")};
    for (auto state : {SKPaymentTransactionState::Purchasing, SKPaymentTransactionState::Failed,
                       SKPaymentTransactionState::Restored, SKPaymentTransactionState::Deferred}) {
        // Product, quantity and identifier are all usable here, so the state is the sole reason
        // for having no fingerprint and no event.
        auto other = transaction("gems", 1, "5");
        other->transactionState = state;
        transactions.push_back(other);
        EXPECT_FALSE(DAVInAppPurchaseTransactionFingerprint(other.get()));
    }
    purchase(transactions);
    EXPECT_TRUE(takeHeard().empty());
    EXPECT_TRUE(reports_->codes(21014, 21017).empty()) << "other states are not fingerprinted";
}

TEST_F(DAVPurchaseReportingTest, TheFingerprintIsTheIdentifiersDigestUnlessThereIsNoUsableIdentifier) {
    struct Case {
        std::shared_ptr<SKPaymentTransaction> transaction;
        std::optional<std::string> fingerprint;
        std::vector<int64_t> codes;
    };
    auto withIdentifier = [](std::optional<std::string> identifier) {
        auto made = transaction("gems");
        made->transactionIdentifier = std::move(identifier);
        // The error's code 7 is there to be found again as the first context of the reports
        // checked below.
        made->error = std::make_shared<foundation::Error>("SKErrorDomain", 7);
        return made;
    };
    const Case cases[] = {
        {nullptr, std::nullopt, {21014}},
        {withIdentifier(std::nullopt), std::nullopt, {21015}},
        {withIdentifier(""), std::nullopt, {21016}},
        {withIdentifier("0000-0000"), std::nullopt, {21017}},
        {withIdentifier("1000000123-0"), dav_MD5String("1000000123-0"), {}},
    };
    for (const auto& c : cases) {
        // Clearing before each case ties the recorded codes to that case alone.
        reports_->clear();
        EXPECT_EQ(DAVInAppPurchaseTransactionFingerprint(c.transaction.get()), c.fingerprint);
        EXPECT_EQ(reports_->codes(21014, 21017), c.codes);
        // Code 21014 is outside this range because a null transaction has no error whose code
        // could be reported.
        for (const auto& report : reports_->inRange(21015, 21017)) EXPECT_EQ(report.contexts.at(0).longLongValue(), 7);
    }
    // An MD5 digest has 16 bytes, written as 32 hexadecimal digits.
    EXPECT_EQ(dav_MD5String("1000000123-0")->size(), 32u);
}

TEST_F(DAVPurchaseReportingTest, SubscriptionsFreeTrialsAndRepurchasesAreToldFromTheReceipt) {
    sell("trial", "4.99");
    sell("monthly", "2.99");
    sell("unlock", "9.99");
    // The receipt tells the three kinds apart: trial and monthly have an expiry date and are
    // subscriptions, trial is also marked as a free trial, and unlock has no expiry date.
    writeReceipt(ReceiptBuilder()
                     .inAppPurchase({.productID = "trial",
                                     .transactionID = "10",
                                     .originalTransactionID = "10",
                                     .expirationDate = "2027-01-01T00:00:00Z",
                                     .freeTrial = 1,
                                     .introductoryOffer = 0})
                     .inAppPurchase({.productID = "monthly",
                                     .transactionID = "20",
                                     .originalTransactionID = "20",
                                     .expirationDate = "2027-01-01T00:00:00Z",
                                     .freeTrial = 0,
                                     .introductoryOffer = 0})
                     .inAppPurchase({.productID = "unlock", .transactionID = "30", .originalTransactionID = "30"})
                     .bytes());
    // Both transactions are their own original, so they are first purchases and neither is taken
    // for a repurchase. The events come out in the order of the transactions.
    purchase({transaction("trial", 1, "10", "10"), transaction("monthly", 1, "20", "20", 1.7e9)});
    auto heard = takeHeard();
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].name, "_iap");
    EXPECT_EQ(parameterInteger(heard[0].parameters, "subscription"), 1);
    EXPECT_EQ(parameterInteger(heard[0].parameters, "free_trial"), 1);
    EXPECT_EQ(parameterInteger(heard[0].parameters, "price_is_discounted"), 1);
    // During a free trial nothing is paid, so price and value are 0, while the store's 4.99 is
    // kept as the original price.
    EXPECT_EQ(parameterInteger(heard[0].parameters, "price"), 0);
    EXPECT_EQ(parameterInteger(heard[0].parameters, "value"), 0);
    EXPECT_EQ(parameterInteger(heard[0].parameters, "original_price"), 4990000);
    EXPECT_EQ(heard[1].name, "_iap");
    EXPECT_EQ(parameterInteger(heard[1].parameters, "subscription"), 1);
    // The purchase date is remembered by product. The next steps depend on it, since the new
    // transaction's date is compared with the stored one.
    EXPECT_EQ(DAVInAppPurchaseCachedPurchaseDateByProductID()->objectForKey("monthly"), Value(foundation::Date(1.7e9)));

    // The stored date again: a repurchase. A later one: a renewal, whose date is kept.
    purchase({transaction("monthly", 1, "21", "20", 1.7e9)});
    heard = takeHeard();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].name, "_iapx");
    EXPECT_EQ(heard[0].parameters.count("invalid"), 0u);
    EXPECT_EQ(heard[0].parameters.count("sandbox"), 0u) << "not a sandbox receipt";
    // 1.8e9 is later than the stored 1.7e9, so this counts as a renewal although its original
    // transaction, 20, differs from its own identifier.
    purchase({transaction("monthly", 1, "22", "20", 1.8e9)});
    heard = takeHeard();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].name, "_iap");
    EXPECT_EQ(DAVInAppPurchaseCachedPurchaseDateByProductID()->objectForKey("monthly"), Value(foundation::Date(1.8e9)));

    // A non-consumable bought again: its original transaction differs.
    purchase({transaction("unlock", 1, "31", "30")});
    heard = takeHeard();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].name, "_iapx");
    // Reports are not cleared during this test, so the count covers it from the start: there were
    // two "_iapx" events but just one report with this code.
    EXPECT_EQ(reports_->codes(40005, 40005).size(), 1u);
}

TEST_F(DAVPurchaseReportingTest, ARepurchaseWithASandboxReceiptCarriesTheSandboxMark) {
    sell("unlock", "9.99");
    // The entry has no expiry date, so unlock is not a subscription, and transaction 31 with
    // original 30 makes it a repurchase. The receipt's file name is what sets this case apart from
    // the earlier one.
    writeReceipt(ReceiptBuilder().inAppPurchase({.productID = "unlock", .transactionID = "30"}).bytes(),
                 "sandboxReceipt");
    purchase({transaction("unlock", 1, "31", "30")});
    auto heard = takeHeard();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].name, "_iapx");
    EXPECT_EQ(parameterInteger(heard[0].parameters, "sandbox"), 1);
    EXPECT_EQ(heard[0].parameters.count("invalid"), 0u);
}

TEST_F(DAVPurchaseReportingTest, WithTheSettingOffOnlyTheBaseParametersAreReported) {
    // The setting has to be taken before the purchase is handed over, as it decides which
    // parameters are added.
    takeSettings({{"measurement.event.beta_iap_subscription_nonconsumable_report", "0"}});
    sell("trial", "4.99");
    writeReceipt(ReceiptBuilder()
                     .inAppPurchase({.productID = "trial", .expirationDate = "2027-01-01T00:00:00Z", .freeTrial = 1})
                     .bytes());
    purchase({transaction("trial", 1, "10", "9")});
    auto heard = takeHeard();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].name, "_iap");
    // The receipt does mark a free trial, yet the full 4.99 is reported: with the setting off, the
    // receipt's details do not change the price.
    EXPECT_EQ(parameterInteger(heard[0].parameters, "price"), 4990000);
    EXPECT_EQ(heard[0].parameters.count("subscription") + heard[0].parameters.count("free_trial"), 0u);
}

TEST_F(DAVPurchaseReportingTest, AnIntroductoryOfferIsReportedAtItsPrice) {
    auto product = sell("monthly", "2.99");
    auto offer = std::make_shared<storekit::SKProductDiscount>();
    offer->price = foundation::DecimalNumber::fromString("0.99");
    // The offer's price comes from the product, while the receipt below says whether the offer was
    // used. Both are needed for the discounted price.
    product->introductoryPrice = offer;
    writeReceipt(ReceiptBuilder()
                     .inAppPurchase({.productID = "monthly",
                                     .expirationDate = "2027-01-01T00:00:00Z",
                                     .freeTrial = 0,
                                     .introductoryOffer = 1})
                     .bytes());
    purchase({transaction("monthly", 3)});
    auto heard = takeHeard();
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(parameterInteger(heard[0].parameters, "price_is_discounted"), 1);
    EXPECT_EQ(parameterInteger(heard[0].parameters, "price"), 990000);
    // The value uses the offer's price too: 3 × 990000 = 2970000. The regular 2.99 appears only as
    // the original price.
    EXPECT_EQ(parameterInteger(heard[0].parameters, "value"), 2970000);
    EXPECT_EQ(parameterInteger(heard[0].parameters, "original_price"), 2990000);
}

TEST_F(DAVPurchaseReportingTest, AFailedProductRequestReportsNothingAndAPartlyKnownOneTheRest) {
    storekit::SKProductCatalogue::shared().setFailure(std::make_shared<foundation::Error>("SKErrorDomain", 0));
    purchase({transaction("gems")});
    EXPECT_TRUE(takeHeard().empty());
    // One report for the failed request, and no event for the purchase that was waiting on it.
    EXPECT_EQ(reports_->codes(21027, 21027).size(), 1u);

    // Takes the failure away, so that the next request is answered from the catalogue.
    storekit::SKProductCatalogue::shared().setFailure(nullptr);
    sell("gems", "0.99");
    purchase({transaction("gems", 1, "1"), transaction("unknown", 1, "2")});
    auto heard = takeHeard();
    // A single event means two things: the unknown product did not hold back the gems sent with
    // it, and the gems purchase from the failed request was not reported late.
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].parameters.at("product_id"), Value("gems"));
    EXPECT_EQ(reports_->codes(40000, 40000).size(), 1u) << "the unknown product";
}

// Needs no fixture, as the conversion is a plain function of price and quantity. It multiplies by
// a million and drops the remaining fraction, or returns nothing when the result does not fit into
// 64 bits.
TEST(DAVPurchaseMicrosTest, ValuesAreExactDecimalsTruncatedOrLeftOutBeyondSixtyFourBits) {
    struct Case {
        const char* price;
        long quantity;
        std::optional<int64_t> micros;
    };
    // Truncation is toward zero: 1.9 micros become 1 and -1.9 become -1. The limit is tested from
    // both sides: 9223372036854.775807 gives exactly INT64_MAX, while 4611686018427.387904 × 2
    // gives one micro more and so no value, although the price alone would fit.
    const Case cases[] = {
        {"0.99", 2, 1980000},
        {"0.0000019", 1, 1},
        {"-0.0000019", 1, -1},
        {"1.1", 3, 3300000},  // no binary rounding: 3.3000000000000003 as a double
        {"9223372036854.775807", 1, INT64_MAX},
        {"10000000000000", 1, std::nullopt},
        {"4611686018427.387904", 2, std::nullopt},
    };
    // Prices are parsed from text, so they enter the calculation as exact decimals and never pass
    // through a double.
    for (const auto& c : cases) {
        EXPECT_EQ(DAVValueInMicrosFromPriceAndQuantity(foundation::DecimalNumber::fromString(c.price), c.quantity),
                  c.micros)
            << c.price << " x " << c.quantity;
    }
}

}  // namespace
}  // namespace vedtest::measurement
