// The configuration fetch against a loopback measurement service, on the virtual clock.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "measurement/engine/DAVConfigFetch.h"
#include "measurement/engine/tests/EnginePartsFixture.h"
#include "measurement/engine/tests/UploadFixture.h"
#include "measurement/foundation/DAVQueryString.h"

namespace vedtest::measurement {
namespace {

using foundation::Value;

class DAVConfigFetchTest : public UploadFixture {
protected:
    // The app ID must be set before a fetch because it is part of the path that the service is
    // asked for.
    void SetUp() override {
        UploadFixture::SetUp();
        parts_.identity()->setAppIDFromDOZ(kAppID);  // as the analytics start sets it
    }

    // One fetch answered with `reply`, to its end; the request the service received.
    RecordedRequest fetch(FakeReply reply) {
        // Sets the reply anew for each call, so one test can fetch several times with different
        // answers.
        server_.route("GET", configPath(), std::move(reply));
        auto requests = runToTheEnd([this] { uploader_->fetchRemoteConfig(); });
        EXPECT_EQ(requests.size(), 1u);
        // With no request recorded, back() on the empty vector would be undefined behaviour; an
        // empty request lets the failed expectation above tell the story.
        return requests.empty() ? RecordedRequest{} : requests.back();
    }
    static std::string configPath() { return std::string("/config/app/") + kAppID; }
    // A configuration reply's body for the app ID with an upload interval (milliseconds).
    static std::string configBody(const std::string& appID, const std::string& uploadInterval) {
        // The setting is text in milliseconds, while uploadInterval() gives seconds: "7200000" is
        // read back as 7200.
        auto bytes = measurementConfig(appID, {{"measurement.upload.interval", uploadInterval}})->protoBuffer();
        return std::string(bytes->begin(), bytes->end());
    }
    static FakeReply withLastModified(FakeReply reply, const std::string& lastModified) {
        reply.headers.emplace_back("Last-Modified", lastModified);
        return reply;
    }
    double fetchedAt() {
        double time = 0;
        // The fetch time is read on the worker queue, where the engine works with its
        // configuration, and the call has to finish before the local is returned.
        onWorker([&] { time = remoteConfig_->lastRemoteConfigUpdateTimestamp(); });
        return time;
    }
    double uploadInterval() { return remoteConfig_->uploadingInterval(); }
};

TEST_F(DAVConfigFetchTest, TheFirstFetchIsPlainAndItsLastModifiedMakesTheNextConditional) {
    const std::string lastModified = "Tue, 01 Dec 2026 10:00:00 GMT";
    auto request = fetch(withLastModified(
        FakeReply::withBody(200, configBody(kAppID, "7200000"), "application/x-protobuf"), lastModified));
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, configPath());
    EXPECT_FALSE(request.header("If-Modified-Since"));
    const auto query = dav_dictionaryWithHttpArgumentsString(request.query.value_or(""));
    // Together with the three lookups below, this proves that the query holds nothing beyond the
    // instance ID, the platform and the library version.
    EXPECT_EQ(query.size(), 3u);
    EXPECT_THAT(query.at("app_instance_id").stringOr(), ::testing::MatchesRegex("[0-9A-F]{32}"));
    EXPECT_EQ(query.at("platform"), Value("ios"));
    EXPECT_EQ(query.at("doz_version"), Value(std::to_string(DAVIdentity::zodAzevazirodoLibraryVersion())));
    EXPECT_EQ(uploadInterval(), 7200) << "the settings apply";
    EXPECT_EQ(persistedConfig_->configServerLastModifiedString(), lastModified);
    EXPECT_EQ(fetchedAt(), kNow);

    // 304: conditional; nothing changes but the expiry, and failures and back-off are cleared.
    clock().advance(10);
    // Both times are planted as non-zero values, so that the zeros expected below can come from
    // nothing but the 304.
    persistedConfig_->setLastFailedUploadTimestamp(kNow);
    persistedConfig_->setLastBackoffTimestamp(kNow);
    // The 304 repeats the Last-Modified value. Without it the stored one would be removed, as the
    // 204 further down shows.
    request = fetch(withLastModified(FakeReply::withBody(304, ""), lastModified));
    EXPECT_EQ(request.header("If-Modified-Since"), lastModified);
    EXPECT_EQ(fetchedAt(), kNow + 10);
    EXPECT_EQ(persistedConfig_->lastFailedUploadTimestamp(), 0);
    EXPECT_EQ(persistedConfig_->lastBackoffTimestamp(), 0);
    EXPECT_EQ(uploadInterval(), 7200);

    // A reply without "Last-Modified" removes the stored one: the next fetch is plain again.
    clock().advance(10);
    fetch(FakeReply::withBody(204, ""));
    EXPECT_FALSE(persistedConfig_->configServerLastModifiedString());
    EXPECT_EQ(fetchedAt(), kNow + 20) << "an empty body changes only the fetch time";
    EXPECT_EQ(uploadInterval(), 7200);
    // The request is built before its reply is seen, so the missing header here is the effect of
    // the 204 before it.
    EXPECT_FALSE(fetch(FakeReply::withBody(404, "")).header("If-Modified-Since"));
}

TEST_F(DAVConfigFetchTest, RepliesRestartTheExpiryOrJoinTheUploadSchedule) {
    struct Case {
        const char* what;
        FakeReply reply;
        bool taken;           // the fetch counts: the expiry restarts, failures are cleared
        const char* refusal;  // the code logged for a body not taken in
        bool backOff;
    };
    // A 404 or an unusable 200 body still counts as a fetch, so the service is not asked again at
    // once. The 500, the dropped connection and the cut-off body count as failures without
    // back-off; 503 and 429 also set the back-off time.
    const Case cases[] = {
        {"404", FakeReply::withBody(404, ""), true, nullptr, false},
        {"another app's configuration", FakeReply::withBody(200, configBody("1:other", "9000000")), true, "I-ZUD023136",
         false},
        {"a body that does not decode", FakeReply::withBody(200, "\xff\xff\xff"), true, "I-ZUD023135", false},
        {"500", FakeReply::withBody(500, ""), false, nullptr, false},
        {"503", FakeReply::withBody(503, ""), false, nullptr, true},
        {"429", FakeReply::withBody(429, ""), false, nullptr, true},
        {"a dropped connection", FakeReply::droppedConnection(), false, nullptr, false},
        // Its first part is a whole configuration by itself (its settings would apply).
        {"a 200 cut off before its declared length",
         FakeReply::droppedMidBody(200, configBody(kAppID, "9000000") + configBody(kAppID, "9000000"),
                                   configBody(kAppID, "9000000").size()),
         false, nullptr, false},
    };
    for (const auto& c : cases) {
        // An hour is enough for the last counted fetch to expire. A failed fetch must leave the
        // configuration expired, and that could not be seen if it were still fresh.
        clock().advance(kHour);
        const double now = clock().now();
        const double before = fetchedAt();
        // One second before now differs from both possible results: a counted fetch resets it to
        // 0, a failed one moves it to now.
        persistedConfig_->setLastFailedUploadTimestamp(now - 1);
        persistedConfig_->setLastBackoffTimestamp(0);
        const size_t refused = c.refusal ? logged(c.refusal) : 0;
        fetch(c.reply);
        EXPECT_EQ(fetchedAt(), c.taken ? now : before) << c.what;
        onWorker([&] { EXPECT_EQ(remoteConfig_->isExpired(), !c.taken) << c.what; });
        EXPECT_EQ(persistedConfig_->lastFailedUploadTimestamp(), c.taken ? 0 : now) << c.what;
        EXPECT_EQ(persistedConfig_->lastBackoffTimestamp(), c.backOff ? now : 0) << c.what;
        if (c.refusal) {
            EXPECT_EQ(logged(c.refusal), refused + 1) << c.what;
        }
        // Holds for the refused and cut-off bodies too, though they carry an interval of 9000
        // seconds or cannot be read.
        EXPECT_EQ(uploadInterval(), 3600) << c.what << ": the defaults stay";
        EXPECT_FALSE(uploader_->isNetworkRequestPending()) << c.what;
    }
}

TEST_F(DAVConfigFetchTest, ALastModifiedTooLongToKeepIsNeitherStoredNorSentBack) {
    const std::string date = "Tue, 01 Dec 2026 10:00:00 GMT";
    struct Case {
        size_t length;
        bool kept;
    };
    // The bound itself is still accepted and one character more is not, which pins the comparison
    // down; 60,000 is far beyond it.
    for (const Case c :
         {Case{kDAVLongestLastModified, true}, Case{kDAVLongestLastModified + 1, false}, Case{60'000, false}}) {
        // Pads the 29 characters of the date to the exact length wanted; for 60,000 that takes
        // 59,971 letters.
        const std::string lastModified = date + std::string(c.length - date.size(), 'x');
        // A value is stored beforehand, so the cases that are too long also show that the old one
        // is removed and not left in place.
        persistedConfig_->setConfigServerLastModifiedString(date);
        const size_t refused = logged("I-ZUD023190");
        fetch(withLastModified(FakeReply::withBody(304, ""), lastModified));
        EXPECT_EQ(persistedConfig_->configServerLastModifiedString(),
                  c.kept ? std::optional(lastModified) : std::nullopt)
            << c.length;
        EXPECT_EQ(logged("I-ZUD023190"), refused + (c.kept ? 0 : 1)) << c.length;
        // This second fetch sends what the first one stored. Its own reply has no Last-Modified,
        // so nothing is carried into the next case.
        EXPECT_EQ(fetch(FakeReply::withBody(304, "")).header("If-Modified-Since"),
                  c.kept ? std::optional(lastModified) : std::nullopt)
            << c.length;
    }
    // One stored before there was a bound is not sent either.
    persistedConfig_->setConfigServerLastModifiedString(std::string(60'000, 'x'));
    // The bound is therefore applied when the request is built as well as when a reply is taken
    // in.
    EXPECT_FALSE(fetch(FakeReply::withBody(404, "")).header("If-Modified-Since"));
}

TEST_F(DAVConfigFetchTest, AnExpiredConfigurationIsFetchedBeforeRawEventsAreBundled) {
    // A raw event is waiting while no configuration has been fetched yet, so a single uploadData()
    // call has to lead to two requests in the order checked below.
    store({event("level_up", kNow)});
    server_.route("GET", configPath(), FakeReply::withBody(404, ""));
    std::vector<std::string> paths;
    for (const auto& request : runToTheEnd([this] { uploader_->uploadData(); })) paths.push_back(request.path);
    // The run finds the queue empty and fetches; the fetch's end uploads what is now current.
    EXPECT_EQ(paths, (std::vector<std::string>{configPath(), "/a"}));
    EXPECT_EQ(rawEventCount(), 0);
    EXPECT_TRUE(queued().empty());
}

// The trigger compares with IS, which in SQLite also holds when both sides are NULL. An update
// that leaves the configuration data as it was is thus refused even before any data is stored,
// while one that changes the data goes through.
TEST_F(DAVConfigFetchTest, AFetchWhoseTimeCannotBeStoredSuspendsUploadsUntilOneIsStored) {
    // Refuses the update of the fetch time alone, not the take-in's, which changes the data.
    sql("CREATE TRIGGER kept BEFORE UPDATE ON app_metadata WHEN NEW.remote_config_data IS OLD.remote_config_data "
        "BEGIN SELECT RAISE(FAIL, 'kept'); END;");
    struct Case {
        const char* what;
        FakeReply reply;
        const char* logged;
    };
    const Case cases[] = {
        {"a body", FakeReply::withBody(200, configBody(kAppID, "7200000")), "I-ZUD023134"},
        {"not modified", FakeReply::withBody(304, ""), "I-ZUD023132"},
    };
    for (const auto& c : cases) {
        const size_t before = logged(c.logged);
        fetch(c.reply);
        // The code depends on the reply: a body and a 304 each report the failed write of the
        // fetch time under their own.
        EXPECT_EQ(logged(c.logged), before + 1) << c.what;
        EXPECT_EQ(suspendedSince(), std::optional<double>(1000)) << c.what;
        EXPECT_FALSE(uploader_->isNetworkRequestPending()) << c.what;
    }
    // Storing the new body changes the data and so passes the trigger; what failed was the
    // separate write of the fetch time.
    EXPECT_EQ(uploadInterval(), 7200) << "the body is taken in all the same";

    sql("DROP TRIGGER kept;");
    // Moves the clock so that the time stored by the next fetch cannot be mistaken for an earlier
    // one.
    clock().advance(10);
    fetch(FakeReply::withBody(304, ""));
    EXPECT_FALSE(suspendedSince());
    EXPECT_EQ(fetchedAt(), kNow + 10);
}

// First the service address is text that yields no URL, then it is the real server again. The
// second half matters as much as the first: a request still marked as pending would keep the later
// fetch from going out.
TEST_F(DAVConfigFetchTest, AFetchWithoutAURLSendsNothingAndLeavesTheNetworkFree) {
    environment.set(kDAVMeasurementServiceURLVariable, "no url");
    const size_t invalid = logged("I-ZUD023125");
    EXPECT_TRUE(runToTheEnd([this] { uploader_->fetchRemoteConfig(); }).empty());
    EXPECT_EQ(logged("I-ZUD023125"), invalid + 1);
    EXPECT_FALSE(uploader_->isNetworkRequestPending());

    environment.set(kDAVMeasurementServiceURLVariable, server_.baseURL());
    fetch(FakeReply::withBody(404, ""));
    EXPECT_EQ(fetchedAt(), kNow);
}

// The fetch on the engine's parts alone: what a reply comes to, and what it keeps.
class DAVConfigFetchPartsTest : public EnginePartsFixture {
protected:
    void SetUp() override {
        EnginePartsFixture::SetUp();
        parts_.identity()->setAppIDFromDOZ(kAppID);
        // The null argument stands where the network object would go. takeReply() works without
        // one, so replies can be handed in directly with no server running.
        fetch_.emplace(scheduler_->workerQueue(), nullptr, persistedConfig_, parts_);
    }
    // Builds a response by hand and passes it to takeReply() on the worker queue, with no error.
    // The outcome starts as Failed, so Fetched has to come from the call itself.
    DAVConfigFetch::Outcome reply(long status, const std::string& lastModified,
                                  std::optional<foundation::Data> body = std::nullopt) {
        foundation::HTTPHeaderFields headers;
        headers.set("Last-Modified", lastModified);
        auto response = std::make_shared<foundation::HTTPURLResponse>(std::nullopt, status, std::move(headers));
        auto outcome = DAVConfigFetch::Outcome::Failed;
        onWorker([&] { outcome = fetch_->takeReply(response, body, nullptr); });
        return outcome;
    }
    static foundation::Data configBody(const std::string& appID) {
        return *measurementConfig(appID, {{"measurement.upload.interval", "9000000"}})->protoBuffer();
    }
    std::optional<DAVConfigFetch> fetch_;
};

TEST_F(DAVConfigFetchPartsTest, WithoutANetworkObjectNothingIsSent) {
    // Starts as true so that the false expected below must have been returned by send(). The
    // callback fails the test if it runs at all.
    bool sent = true;
    onWorker([&] { sent = fetch_->send([](const auto&, const auto&, const auto&) { ADD_FAILURE() << "no reply"; }); });
    EXPECT_FALSE(sent);
    settle();
    EXPECT_EQ(logged("I-ZUD023125"), 1u);
}

TEST_F(DAVConfigFetchPartsTest, AReplyIsTakenInByItsStatusAndOnlyTheAppsOwnBodyChangesTheSettings) {
    using Outcome = DAVConfigFetch::Outcome;
    struct Case {
        const char* what;
        long status;
        std::optional<foundation::Data> body;
        Outcome outcome;
        double interval;  // the upload interval in force afterwards
    };
    // The order matters. The 500 comes first, while no Last-Modified is stored, so none is
    // expected after it. The app's own configuration comes last because it raises the interval to
    // 9000 seconds, and the rows before it expect the default of 3600.
    const Case cases[] = {
        {"500", 500, std::nullopt, Outcome::Failed, 3600},
        {"another app's configuration", 200, configBody("1:other"), Outcome::Fetched, 3600},
        {"304", 304, std::nullopt, Outcome::Fetched, 3600},
        {"the app's configuration", 200, configBody(kAppID), Outcome::Fetched, 9000},
    };
    for (const auto& c : cases) {
        // A new time for each row, so a fetch time equal to now can come from this row's reply
        // alone.
        clock().advance(kDay);
        const double now = clock().now();
        persistedConfig_->setLastFailedUploadTimestamp(now - 1);
        // The row's name doubles as its Last-Modified value. Each row thus has a value of its own,
        // and the stored one shows which reply it came from.
        EXPECT_EQ(reply(c.status, c.what, c.body), c.outcome) << c.what;
        const bool taken = c.outcome != Outcome::Failed;
        EXPECT_EQ(persistedConfig_->lastFailedUploadTimestamp(), taken ? 0 : now) << c.what;
        EXPECT_EQ(persistedConfig_->configServerLastModifiedString(),
                  taken ? std::optional<std::string>(c.what) : std::nullopt)
            << c.what;
        onWorker([&] { EXPECT_EQ(remoteConfig_->lastRemoteConfigUpdateTimestamp() == now, taken) << c.what; });
        EXPECT_EQ(remoteConfig_->uploadingInterval(), c.interval) << c.what;
    }
}

}  // namespace
}  // namespace vedtest::measurement
