#pragma once
// vedtest::FakeRegisterServer: a loopback token registration endpoint for tests: POST
// "/register" on a FakeHttpServer, a form body in, "key=value" text lines out.
//
// Replies are scripted: queued replies answer the next requests, one each, in order;
// once the queue is empty every request gets the standing reply (until it is changed).
// The queue serves requests that arrive one after another, as token requests do: change
// the script only while no request is being answered, and expect replies to requests
// that overlap to come out of order. A reply can be delayed by real seconds, or held
// (FakeReply::heldUntilReleased) until releaseHeldReplies(), so a test can let it come
// after something it saw happen, however slow the machine is; stop() cuts a delay or a
// hold short.
//
// Every request is recorded when it arrives, with its form split into fields (at "&",
// then at the first "=", nothing decoded) and the number of earlier requests that had
// been answered by then, which shows whether a client waited for one answer before it
// sent its next request.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/dispatch/Mutex.h"
#include "testing/FakeHttpServer.h"

namespace vedtest {

using FormFields = std::vector<std::pair<std::string, std::string>>;

struct RegisterRequest {
    RecordedRequest request;
    FormFields form;
    size_t answeredBeforeArrival = 0;

    // The first field of that name, exactly as sent.
    std::optional<std::string> field(const std::string& name) const;
    bool hasField(const std::string& name) const { return field(name).has_value(); }
    std::vector<std::string> fieldNames() const;
};

class FakeRegisterServer {
public:
    static constexpr const char kPath[] = "/register";

    FakeRegisterServer();
    ~FakeRegisterServer();
    FakeRegisterServer(const FakeRegisterServer&) = delete;
    FakeRegisterServer& operator=(const FakeRegisterServer&) = delete;

    bool start();
    void stop();
    std::string baseURL() const { return server_.baseURL(); }
    std::string registerURL() const { return server_.baseURL() + kPath; }

    // A reply body of "key=value" lines joined by "\n".
    static std::string linesBody(const FormFields& lines);
    // A text reply with status 200.
    static FakeReply textReply(std::string body, double delaySeconds = 0);

    // The reply to every request that no queued reply answers.
    void setStandingReply(FakeReply reply);
    void replyWithLines(const FormFields& lines, double delaySeconds = 0) {
        setStandingReply(textReply(linesBody(lines), delaySeconds));
    }
    // Queues a reply for the next request that has none yet.
    void enqueueReply(FakeReply reply);
    void enqueueLines(const FormFields& lines, double delaySeconds = 0) {
        enqueueReply(textReply(linesBody(lines), delaySeconds));
    }

    // Held replies, waiting ones and later ones, go on from now on.
    void releaseHeldReplies();

    size_t requestCount() const;
    std::vector<RegisterRequest> requests() const;

    // The form fields of a body, split at "&" and then at the first "=".
    static FormFields parseForm(const std::string& body);

private:
    void onRequest(const RecordedRequest& recorded);
    // Puts the reply for the next request on the route.
    void installNextReplyLocked() REQUIRES(mutex_);
    // Waits until a held reply is released, then `delaySeconds` of real time; false when the
    // server stops first.
    bool waitToAnswer(bool held, double delaySeconds);

    FakeHttpServer server_;

    mutable dispatch::Mutex mutex_;
    std::condition_variable_any stopped_;
    bool stopping_ GUARDED_BY(mutex_) = false;
    bool released_ GUARDED_BY(mutex_) = false;  // held replies go on
    FakeReply standing_ GUARDED_BY(mutex_) = textReply("");
    std::deque<FakeReply> queued_ GUARDED_BY(mutex_);
    std::vector<RegisterRequest> requests_ GUARDED_BY(mutex_);
    size_t answered_ GUARDED_BY(mutex_) = 0;
};

}  // namespace vedtest
