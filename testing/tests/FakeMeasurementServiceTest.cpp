/*
 * Checks the measurement fake's two endpoints, config fetches and uploads, through a fixture that
 * starts a fresh service for each test. Each endpoint has its own queue of replies, used up first,
 * and a standing reply for whatever comes after. Requests are recorded whatever the answer, a
 * dropped connection included, and the tests compare those records with what the client sent.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include "testing/FakeMeasurementService.h"

namespace vedtest {
namespace {

using Kind = MeasurementRequest::Kind;

class FakeMeasurementServiceTest : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running against a service that did not start.
    void SetUp() override { ASSERT_TRUE(service.start()); }

    // The status of a GET of the path, 0 when the connection dropped; the reply's
    // "Last-Modified" and body go to the arguments.
    int get(const std::string& path, const httplib::Headers& headers = {}, std::string* lastModified = nullptr,
            std::string* body = nullptr) {
        httplib::Client client("127.0.0.1", port());
        auto result = client.Get(path, headers);
        if (!result) return 0;
        if (lastModified) *lastModified = result->get_header_value("Last-Modified");
        if (body) *body = result->body;
        return result->status;
    }
    // Gives the status, or 0 when no reply came, as the GET helper does. With compression on,
    // httplib sends the body gzipped.
    int post(const std::string& body, bool compressed) {
        httplib::Client client("127.0.0.1", port());
        client.set_compress(compressed);
        auto result = client.Post(FakeMeasurementService::kUploadPath, body, "application/x-protobuf");
        return result ? result->status : 0;
    }
    int port() const { return std::stoi(service.baseURL().substr(service.baseURL().rfind(':') + 1)); }

    FakeMeasurementService service;
};

TEST_F(FakeMeasurementServiceTest, ConfigFetchesTakeQueuedRepliesThenTheStandingOne) {
    service.enqueueConfigReply(FakeMeasurementService::configReply("config bytes", "Tue, 01 Dec 2026 10:00:00 GMT"));
    service.enqueueConfigReply(FakeMeasurementService::statusReply(304));
    service.enqueueConfigReply(FakeReply::droppedConnection());

    std::string lastModified, body;
    EXPECT_EQ(
        get("/config/app/1:2:ios:ab?app_instance_id=AB%2BC&platform=ios&doz_version=90100", {}, &lastModified, &body),
        200);
    EXPECT_EQ(lastModified, "Tue, 01 Dec 2026 10:00:00 GMT");
    EXPECT_EQ(body, "config bytes");
    // The second queued reply is 304 by script; the header sent here does not cause it, and is
    // only checked in the record below.
    EXPECT_EQ(get("/config/app/1:2:ios:ab?", {{"If-Modified-Since", "Tue, 01 Dec 2026 10:00:00 GMT"}}), 304);
    EXPECT_EQ(get("/config/app/other"), 0);
    EXPECT_EQ(get("/config/app/other"), 404);  // the standing reply, by default
    for (int status : {204, 500, 503}) {
        // The queue is empty by now, so each new standing reply shows at the next fetch.
        service.setStandingConfigReply(FakeMeasurementService::statusReply(status));
        EXPECT_EQ(get("/config/app/other"), status);
    }
    EXPECT_EQ(get("/config/app/"), 404);  // no app ID: not the endpoint
    EXPECT_EQ(service.uploads().size(), 0u);

    auto fetches = service.configFetches();
    // Four fetches for the queue and the default, then three in the loop; the one without an app
    // ID is not recorded.
    ASSERT_EQ(fetches.size(), 7u);
    EXPECT_EQ(fetches[0].kind, Kind::ConfigFetch);
    EXPECT_EQ(fetches[0].appID, "1:2:ios:ab");
    EXPECT_EQ(fetches[0].queryNames(), (std::vector<std::string>{"app_instance_id", "platform", "doz_version"}));
    // Unlike the path's app ID, which has nothing to decode, this value arrives as "AB%2BC" and is
    // read back decoded.
    EXPECT_EQ(fetches[0].queryValue("app_instance_id"), "AB+C");
    EXPECT_EQ(fetches[0].queryValue("doz_version"), "90100");
    EXPECT_FALSE(fetches[0].ifModifiedSince);
    // A bare "?" at the end of the path gives an empty query.
    EXPECT_TRUE(fetches[1].query.empty());
    EXPECT_EQ(fetches[1].ifModifiedSince, "Tue, 01 Dec 2026 10:00:00 GMT");
    EXPECT_EQ(fetches[2].appID, "other");
}

TEST_F(FakeMeasurementServiceTest, UploadsAreRecordedInflatedWithTheirEncoding) {
    std::vector<std::string> observed;
    // The observer sees the inflated body too, and runs even for the upload whose connection is
    // dropped: seven posts, seven calls.
    service.setObserver([&](const MeasurementRequest& request) { observed.push_back(request.request.body); });
    for (int status : {200, 429, 500, 503}) service.enqueueUploadReply(FakeMeasurementService::statusReply(status));
    service.enqueueUploadReply(FakeReply::droppedConnection());
    // The length is given because the text holds a zero byte; without it the string would end
    // after five bytes.
    const std::string batch("\x0a\x03\x08\x01\x10\x00 batch", 11);

    EXPECT_EQ(post(batch, true), 200);
    EXPECT_EQ(post("plain", false), 429);
    EXPECT_EQ(post(batch, true), 500);
    EXPECT_EQ(post(batch, true), 503);
    EXPECT_EQ(post(batch, true), 0);
    EXPECT_EQ(post(batch, true), 204);  // the standing reply, by default
    service.setStandingUploadReply(FakeMeasurementService::statusReply(500));
    EXPECT_EQ(post(batch, true), 500);

    auto uploads = service.uploads();
    ASSERT_EQ(uploads.size(), 7u);
    EXPECT_EQ(uploads[0].kind, Kind::Upload);
    // The record holds the body as it was before compression, while the encoding field still tells
    // how it travelled.
    EXPECT_EQ(uploads[0].request.body, batch);
    EXPECT_EQ(uploads[0].contentEncoding, "gzip");
    EXPECT_EQ(uploads[1].request.body, "plain");
    EXPECT_FALSE(uploads[1].contentEncoding);
    EXPECT_EQ(observed.size(), 7u);
    // Seven requests are already in, so a wait of zero succeeds; an eighth never comes and the
    // wait gives up.
    EXPECT_TRUE(service.waitForRequests(7, 0));
    EXPECT_FALSE(service.waitForRequests(8, 0.05));
}

}  // namespace
}  // namespace vedtest
