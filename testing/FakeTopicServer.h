#pragma once
// vedtest::FakeTopicServer: a loopback topic endpoint for tests: POST "/iid/register" on a
// FakeHttpServer, a form body in, a text reply out.
//
// Every request is recorded when it arrives, with its header fields and its form split
// into fields (at "&", then at the first "=", nothing decoded). Replies are scripted: the
// standing reply (by default status 200 with "token=<kToken>") answers every request,
// after its delay, which the server serves itself so that it can count the requests it
// holds at once: mostHeldAtOnce() is the largest number of requests that had arrived and
// were not yet answered (or dropped) at any moment. holdReplies() keeps every request
// unanswered until releaseReplies(), so a test can look at what is held without racing a
// delay. stop() cuts delays and holds short.
//
// Thread-safe; requests are handled on the server's threads.

#include <condition_variable>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/dispatch/Mutex.h"
#include "testing/FakeHttpServer.h"
#include "testing/FakeRegisterServer.h"

namespace vedtest {

struct TopicRequest {
    RecordedRequest request;
    FormFields form;

    std::optional<std::string> field(const std::string& name) const;
};

class FakeTopicServer {
public:
    static constexpr const char kPath[] = "/iid/register";
    static constexpr const char kToken[] = "topic-token";

    FakeTopicServer();
    ~FakeTopicServer();
    FakeTopicServer(const FakeTopicServer&) = delete;
    FakeTopicServer& operator=(const FakeTopicServer&) = delete;

    bool start();
    void stop();
    std::string baseURL() const { return server_.baseURL(); }
    std::string endpointURL() const { return server_.baseURL() + kPath; }

    // The reply to every later request (its delay included).
    void setReply(FakeReply reply);
    // Status 200 (or `status`) with the text as body.
    void replyWithText(std::string body, int status = 200, double delaySeconds = 0) {
        setReply(FakeReply::withBody(status, std::move(body), "text/plain").delayedBy(delaySeconds));
    }

    // From now on, requests wait (counted as held) until releaseReplies() or stop().
    void holdReplies();
    void releaseReplies();

    size_t requestCount() const;
    size_t heldCount() const;
    std::vector<TopicRequest> requests() const;
    size_t mostHeldAtOnce() const;

private:
    void onRequest(const RecordedRequest& recorded);
    bool waitUnlessStopped(double seconds);

    FakeHttpServer server_;

    mutable dispatch::Mutex mutex_;
    std::condition_variable_any stopped_;
    bool stopping_ GUARDED_BY(mutex_) = false;
    bool holding_ GUARDED_BY(mutex_) = false;
    FakeReply reply_ GUARDED_BY(mutex_);
    std::vector<TopicRequest> requests_ GUARDED_BY(mutex_);
    size_t held_ GUARDED_BY(mutex_) = 0;
    size_t mostHeld_ GUARDED_BY(mutex_) = 0;
};

}  // namespace vedtest
