// The measurement road end to end: the SDK host, configured as an app would be, logs events
// and a user property, buys two products (one a free trial, as its store receipt says),
// gets a search-ad answer and uploads to the measurement service on
// loopback, which hands out a configuration with an audience; what arrives is read with
// protoc against the project's schema.

#include <gtest/gtest.h>

#include <map>

#include "measurement/engine/tests/EngineFixture.h"
#include "measurement/reporters/tests/ProtocText.h"
#include "testing/FakeMeasurementService.h"
#include "testing/Patience.h"
#include "testing/Program.h"
#include "testing/ReceiptBuilder.h"
#include "testing/UnreachableEndpoints.h"

namespace vedtest::measurement {
namespace {

// One uploaded event: its name, time and parameters (name → value as protoc prints it).
struct UploadedEvent {
    std::string name;
    int64_t timeMs = 0;
    std::map<std::string, std::string> parameters;
};

class MeasurementRoad : public EngineFixture {
protected:
    void SetUp() override {
        EngineFixture::SetUp();
        writeInfoPlist({{"CFBundleIdentifier", foundation::Value("com.example.app")},
                        {"CFBundleVersion", foundation::Value("1")}});
        ASSERT_TRUE(foundation::FileManager::writeDictionary(
            bundlePath() + "/VazuruService-Info.plist",
            {{"VAZURU_APP_ID", foundation::Value(kAppID)}, {"VUR_SENDER_ID", foundation::Value("1234")}}));
        ASSERT_TRUE(service_.start());
    }
    void TearDown() override {
        service_.stop();
        EngineFixture::TearDown();
    }

    // The service hands out the configuration written in protoc's text format.
    void serveConfiguration(const std::string& text) {
        auto encoded = protocOnSchema("encode", "MeasurementConfig", text, temporaryPath());
        ASSERT_TRUE(encoded) << text;
        service_.setStandingConfigReply(FakeMeasurementService::configReply(*encoded, "Sun, 13 Dec 2026 04:00:00 GMT"));
    }
    // Runs the host on the test's container with those lines as its input and the options
    // after the measurement ones; its exit status.
    int runHost(const std::string& lines, const std::vector<std::string>& options) {
        const std::string input = temporaryPath() + "/host.in";
        EXPECT_TRUE(foundation::FileManager::writeAtomically(input, std::string_view(lines)));
        std::vector<std::string> arguments{
            VED_SDK_HOST,      "--bundle",          bundlePath(),
            "--measure",       "--hang-seconds",    std::to_string(vedtest::kHangSeconds),
            "--virtual-clock", "--measurement-url", service_.baseURL()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        auto environment = unreachableEndpoints();
        environment["VED_CONTAINER"] = containerPath();
        Program host(arguments, environment, input, output(), temporaryPath() + "/host.err");
        return host.waitForExit(vedtest::kHangSeconds).value_or(-1);
    }
    // Every upload's batch as protoc decodes it (each must have come gzip-compressed).
    std::vector<TextMessage> uploadedBatches() {
        std::vector<TextMessage> batches;
        for (const auto& upload : service_.uploads()) {
            EXPECT_EQ(upload.contentEncoding, "gzip");
            auto text = protocOnSchema("decode", "MeasurementBatch", upload.request.body, temporaryPath());
            EXPECT_TRUE(text) << "protoc cannot decode an upload";
            auto batch = text ? parsedProtocText(*text) : std::nullopt;
            EXPECT_TRUE(batch) << *text;
            if (batch) batches.push_back(std::move(*batch));
        }
        return batches;
    }
    static std::vector<const TextMessage*> bundlesOf(const std::vector<TextMessage>& batches) {
        std::vector<const TextMessage*> bundles;
        for (const auto& batch : batches) {
            for (const auto* bundle : batch.all("bundles")) bundles.push_back(bundle);
        }
        return bundles;
    }
    // The events of every bundle, in upload order.
    static std::vector<UploadedEvent> eventsOf(const std::vector<const TextMessage*>& bundles) {
        std::vector<UploadedEvent> events;
        for (const auto* bundle : bundles) {
            for (const auto* event : bundle->all("events")) {
                UploadedEvent uploaded{
                    event->value("name").value_or(""), std::stoll(event->value("time_ms").value_or("0")), {}};
                for (const auto* parameter : event->all("params")) {
                    for (const auto& [field, value] : parameter->scalars) {
                        if (field != "name") uploaded.parameters[parameter->value("name").value_or("")] = value;
                    }
                }
                events.push_back(std::move(uploaded));
            }
        }
        return events;
    }
    // The parameters of the event that are named in `wanted`.
    static std::map<std::string, std::string> only(const UploadedEvent& event,
                                                   const std::map<std::string, std::string>& wanted) {
        std::map<std::string, std::string> found;
        for (const auto& [name, value] : event.parameters) {
            if (wanted.contains(name)) found[name] = value;
        }
        return found;
    }
    static std::vector<UploadedEvent> named(const std::vector<UploadedEvent>& events, const std::string& name) {
        std::vector<UploadedEvent> found;
        for (const auto& event : events) {
            if (event.name == name) found.push_back(event);
        }
        return found;
    }
    // The user properties the last bundle carries: name → value.
    static std::map<std::string, std::string> lastUserProperties(const std::vector<const TextMessage*>& bundles) {
        std::map<std::string, std::string> properties;
        if (bundles.empty()) return properties;
        for (const auto* attribute : bundles.back()->all("user_attributes")) {
            for (const auto& [field, value] : attribute->scalars) {
                if (field != "name" && field != "set_time_ms")
                    properties[attribute->value("name").value_or("")] = value;
            }
        }
        return properties;
    }

    std::string output() const { return temporaryPath() + "/host.out"; }
    std::string hostLog() const { return contentsOf(output()) + contentsOf(temporaryPath() + "/host.err"); }

    FakeMeasurementService service_;
};

// One audience of five filters, each owning the bit of its ID: "level_up" with an "n"
// above 1 (true), more than five "level_up" (false), "favorite_food" "pizza" (true) and
// "sushi" (false), and a session start (true).
constexpr const char kRoadAudience[] = R"(
audiences {
  audience_id: 7
  event_filters {
    filter_id: 0
    event_name: "level_up"
    filters { param_name: "n" number_filter { comparison_type: 2 comparison_value: "1" } }
  }
  event_filters {
    filter_id: 1
    event_name: "level_up"
    event_count_filter { comparison_type: 2 comparison_value: "5" }
  }
  property_filters {
    filter_id: 2
    property_name: "favorite_food"
    filter { string_filter { match_type: 5 expression: "pizza" case_sensitive: true } }
  }
  property_filters {
    filter_id: 3
    property_name: "favorite_food"
    filter { string_filter { match_type: 5 expression: "sushi" case_sensitive: true } }
  }
  event_filters { filter_id: 4 event_name: "session_start" }
}
)";

TEST_F(MeasurementRoad, WhatTheHostLogsReachesTheServiceAsItWasEvaluated) {
    serveConfiguration("version: 1\ndoz_app_id: \"" + std::string(kAppID) + "\"\n" + kRoadAudience);
    // The store receipt has the monthly subscription's first purchase as a free trial.
    const auto receipt = ReceiptBuilder()
                             .originalVersion("1")
                             .inAppPurchase({.productID = "monthly",
                                             .transactionID = "2000",
                                             .originalTransactionID = "2000",
                                             .expirationDate = "2099-01-01T00:00:00Z",
                                             .freeTrial = 1,
                                             .introductoryOffer = 0})
                             .bytes();
    writeResource("StoreKit/receipt", std::string(receipt.begin(), receipt.end()));
    ASSERT_EQ(runHost("property favorite_food pizza\n"
                      "events 3 level_up\n"
                      "product gems 0.99 EUR \"Gem pack\"\n"
                      "product monthly 2.99 EUR\n"
                      "purchase gems 2 1000\n"
                      "purchase monthly 1 2000 2000\n"
                      "sync\n"
                      "advance 7200\n",
                      {"--search-ad", "attributed:Spring Sale:"}),
              0)
        << hostLog();
    EXPECT_GE(service_.configFetches().size(), 1u);
    // Every upload was acknowledged: nothing is left to send.
    EXPECT_EQ(sql("SELECT count(*) FROM queue; SELECT count(*) FROM raw_events;"), "0\n0\n") << hostLog();

    const auto batches = uploadedBatches();
    const auto bundles = bundlesOf(batches);
    const auto events = eventsOf(bundles);
    ASSERT_FALSE(events.empty()) << hostLog();

    const auto levels = named(events, "level_up");
    ASSERT_EQ(levels.size(), 3u);
    for (size_t n = 0; n < levels.size(); ++n) EXPECT_EQ(levels[n].parameters.at("n"), std::to_string(n));
    const auto properties = lastUserProperties(bundles);
    EXPECT_EQ(properties.at("favorite_food"), "pizza");
    // Two gems at 0.99 EUR; the free trial adds nothing.
    EXPECT_EQ(properties.at("_ltv_EUR"), "1980000");

    const auto purchases = named(events, "_iap");
    ASSERT_EQ(purchases.size(), 2u) << hostLog();
    const std::map<std::string, std::string> gems{
        {"product_id", "gems"}, {"price", "990000"}, {"value", "1980000"}, {"quantity", "2"}, {"currency", "EUR"}};
    const std::map<std::string, std::string> trial{
        {"product_id", "monthly"},     {"price", "0"},      {"value", "0"},
        {"original_price", "2990000"}, {"quantity", "1"},   {"currency", "EUR"},
        {"subscription", "1"},         {"free_trial", "1"}, {"price_is_discounted", "1"}};
    // Purchases are reported side by side, so in either order.
    const bool gemsFirst =
        only(purchases[0], gems).contains("product_id") && only(purchases[0], gems).at("product_id") == "gems";
    EXPECT_EQ(only(purchases[gemsFirst ? 0 : 1], gems), gems);
    EXPECT_EQ(only(purchases[gemsFirst ? 1 : 0], trial), trial);

    // The last words the audience went up with: every filter evaluated, three of them true.
    std::optional<std::pair<std::vector<std::string>, std::vector<std::string>>> words;
    for (const auto* bundle : bundles) {
        for (const auto* result : bundle->all("audience_evaluation_results")) {
            auto current = result->all("current_results");
            if (result->value("audience_id") == "7" && current.size() == 1) {
                words.emplace(current[0]->values("status"), current[0]->values("results"));
            }
        }
    }
    ASSERT_TRUE(words) << "no bundle carries the audience";
    EXPECT_EQ(words->first, std::vector<std::string>{"31"});   // filters 0 to 4
    EXPECT_EQ(words->second, std::vector<std::string>{"21"});  // filters 0, 2 and 4

    const auto firstOpens = named(events, "_f");
    const auto campaigns = named(events, "_cmp");
    ASSERT_EQ(firstOpens.size(), 1u);
    ASSERT_EQ(campaigns.size(), 1u);
    EXPECT_EQ(campaigns[0].parameters, (std::map<std::string, std::string>{
                                           {"_o", "auto"},
                                           {"source", "Apple"},
                                           {"medium", "search"},
                                           {"campaign", "Spring Sale"},
                                           {"click_timestamp", std::to_string(firstOpens[0].timeMs - 1)},
                                       }));
}

}  // namespace
}  // namespace vedtest::measurement
