#pragma once
// vedtest::FakeMeasurementService: the measurement service on loopback, for tests and the
// fake-measurement-service tool, over a FakeHttpServer (plain HTTP on 127.0.0.1).
//
// - Two endpoints: the configuration fetch, GET "/config/app/<app ID>" (any app ID, the
//   query as the client sent it), and the upload, POST "/a". Anything else gets 404.
// - Replies are scripted per endpoint: queued replies answer its next requests, one each,
//   in order; once its queue is empty the standing reply answers every request (until it
//   is changed). The standing replies start as 404 for fetches and 204 for uploads.
//   Useful replies: configReply() (200 with a body and "Last-Modified"), statusReply()
//   (204, 304, 404, 429, 500, 503 with an empty body) and FakeReply::droppedConnection().
//   The reply is chosen when the request arrives, so requests that overlap take queued
//   replies in the order they arrive.
// - Every request is recorded when it arrives, before it is answered: a fetch with its app
//   ID, its query split into pairs (at "&", then at the first "=", each side
//   percent-decoded where that gives UTF-8) and its "If-Modified-Since" if sent; an upload
//   with its body as the server read it (inflated when it came gzip-compressed) and its
//   "Content-Encoding" if sent. The observer, when set, hears of each recorded request on
//   the server's thread.
//
// Thread-safe; requests are handled on the server's threads. stop() cuts delays short.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/Mutex.h"
#include "testing/FakeHttpServer.h"

namespace vedtest {

struct MeasurementRequest {
    enum class Kind { ConfigFetch, Upload };

    Kind kind = Kind::ConfigFetch;
    RecordedRequest request;
    // ConfigFetch only:
    std::string appID;
    std::vector<std::pair<std::string, std::string>> query;
    std::optional<std::string> ifModifiedSince;
    // Upload only (the body is request.body):
    std::optional<std::string> contentEncoding;

    // The first query pair of that name.
    std::optional<std::string> queryValue(const std::string& name) const;
    std::vector<std::string> queryNames() const;
};

class FakeMeasurementService {
public:
    static constexpr const char kConfigPathPrefix[] = "/config/app/";
    static constexpr const char kUploadPath[] = "/a";

    FakeMeasurementService();
    ~FakeMeasurementService();
    FakeMeasurementService(const FakeMeasurementService&) = delete;
    FakeMeasurementService& operator=(const FakeMeasurementService&) = delete;

    bool start();
    void stop();
    std::string baseURL() const { return server_.baseURL(); }

    // 200 with the configuration's bytes and, when not empty, "Last-Modified".
    static FakeReply configReply(std::string body, const std::string& lastModified);
    // The status with an empty body.
    static FakeReply statusReply(int status);

    void setStandingConfigReply(FakeReply reply);
    void enqueueConfigReply(FakeReply reply);
    void setStandingUploadReply(FakeReply reply);
    void enqueueUploadReply(FakeReply reply);

    std::vector<MeasurementRequest> requests() const;  // both kinds, in order of arrival
    std::vector<MeasurementRequest> configFetches() const;
    std::vector<MeasurementRequest> uploads() const;
    size_t requestCount() const;
    // Waits in real time until `count` requests have arrived; false when they did not
    // within the time.
    bool waitForRequests(size_t count, double seconds) const;

    void setObserver(std::function<void(const MeasurementRequest&)> observer);

private:
    struct Endpoint {
        FakeReply standing;
        std::deque<FakeReply> queued;
        FakeReply next();
    };
    std::optional<FakeReply> respond(const RecordedRequest& recorded);

    FakeHttpServer server_;

    mutable dispatch::Mutex mutex_;
    mutable std::condition_variable_any arrived_;
    Endpoint config_ GUARDED_BY(mutex_);
    Endpoint upload_ GUARDED_BY(mutex_);
    std::vector<MeasurementRequest> requests_ GUARDED_BY(mutex_);
    std::function<void(const MeasurementRequest&)> observer_ GUARDED_BY(mutex_);
};

}  // namespace vedtest
