/*
 * Drives real transfers through URLSession against a local fake server and checks what reaches the
 * completion: body, response, error, and the queue it ran on. A typical test routes a reply,
 * starts a task and blocks on a promise that the completion fulfils from another thread. It then
 * waits for the process to settle, so that a second completion would be counted. Tests that run
 * several transfers replace the promise and zero the counter in between. Download tests share the
 * server but make a promise per call, and read the file while the completion runs.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>

#include "platform/dispatch/MainThread.h"
#include "platform/dispatch/PendingWork.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/URLError.h"
#include "platform/foundation/URLSession.h"
#include "testing/FakeHttpServer.h"
#include "testing/Patience.h"
#include "testing/TemporaryFolder.h"

namespace vedtest {
namespace {

using namespace ::foundation;

using vedtest::FakeReply;

// What one completion received and where it ran. The flags are taken inside the completion, as the
// test thread could not tell afterwards.
struct Outcome {
    std::optional<Data> data;
    std::shared_ptr<HTTPURLResponse> response;
    ErrorPtr error;
    bool onDelegateQueue = false;
    bool onMainThread = false;

    std::string body() const { return data ? std::string(data->begin(), data->end()) : "<none>"; }
};

// The promise and counter belong to one transfer at a time. A second set_value or get_future on
// the same promise throws, so a loop assigns a new promise and resets the counter before each
// start.
class URLSessionTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.start()); }

    URLRequest request(const std::string& path, double timeout = 5) const {
        return URLRequest(URL::fromString(server.baseURL() + path),
                          URLRequestCachePolicy::ReloadIgnoringLocalAndRemoteCacheData, timeout);
    }

    // Starts a task and counts its completions; `outcome` is fulfilled by the first.
    std::shared_ptr<URLSessionDataTask> start(const std::shared_ptr<URLSession>& session, URLRequest request,
                                              bool resume = true) {
        // The completion captures the fixture by plain pointer, so the fixture must outlive the
        // task; the queue is held by a shared pointer of its own.
        auto task = session->dataTaskWithRequest(
            std::move(request), [this, queue = session->delegateQueue()](auto data, auto response, auto error) {
                // Further completions are only counted: fulfilling the promise twice would throw
                // std::future_error inside the completion and hide the real finding.
                if (completions++ > 0) return;
                // The cast gives null for an absent response, and also for one that is not an HTTP
                // response.
                promise.set_value({std::move(data), std::dynamic_pointer_cast<HTTPURLResponse>(response),
                                   std::move(error), queue->isCurrent(), dispatch::isMainThread()});
            });
        if (resume) task->resume();
        return task;
    }

    Outcome outcome() {
        auto future = promise.get_future();
        if (future.wait_for(std::chrono::duration<double>(vedtest::kHangSeconds)) != std::future_status::ready) {
            // Non-fatal, because ASSERT macros can't be used in a function that returns a value;
            // the caller goes on with an empty Outcome, with no error and no response.
            ADD_FAILURE() << "no completion";
            return {};
        }
        return future.get();
    }

    void expectError(const Outcome& result, long code, const std::string& description) {
        // A failure here leaves only this helper, which protects the reads of error below; the
        // calling test continues.
        ASSERT_TRUE(result.error);
        EXPECT_EQ(result.error->domain, NSURLErrorDomain);
        EXPECT_EQ(result.error->code, code);
        EXPECT_EQ(result.error->localizedDescription(), description);
    }

    // Every completion has run once the process has settled.
    void expectCompletedOnce() {
        // The count is read after the wait, since a duplicate completion could still be queued
        // when the first one fulfils the promise.
        EXPECT_TRUE(dispatch::waitUntilQuiescent(vedtest::kHangSeconds));
        EXPECT_EQ(completions.load(), 1);
    }

    vedtest::FakeHttpServer server;
    std::promise<Outcome> promise;
    // Raised in completions off the test thread and read on the test thread, hence atomic.
    std::atomic<int> completions{0};
};

TEST_F(URLSessionTest, PassesStatusHeadersAndBodyThroughExactly) {
    struct Case {
        int status;
        std::string body;
    };
    // No status is an error to the session: 500 and even 600 arrive as plain responses. The 302
    // has no Location field, so there is nothing to follow and its body is delivered.
    const Case cases[] = {{200, R"({"a": [1, 2]})"}, {204, ""},  {302, "moved"}, {401, "no"},
                          {500, "\x01\x02 bytes"},   {599, "x"}, {600, "{}"},    {199, ""}};
    auto session = URLSession::sessionWithConfiguration(URLSessionConfiguration::defaultSessionConfiguration());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        FakeReply reply = FakeReply::withBody(c.status, c.body, "text/plain");
        reply.headers.emplace_back("X-Trace", "t1");
        server.route("GET", "/status", reply);
        promise = {};
        completions = 0;
        start(session, request("/status"));
        Outcome result = outcome();
        EXPECT_FALSE(result.error) << (result.error ? result.error->description() : "");
        ASSERT_TRUE(result.response);
        EXPECT_EQ(result.response->statusCode(), c.status);
        // Sent as "X-Trace", looked up in lower case: field names match without regard to case.
        EXPECT_EQ(result.response->valueForHTTPHeaderField("x-trace"), "t1");
        EXPECT_EQ(result.response->url()->absoluteString(), server.baseURL() + "/status");
        EXPECT_EQ(result.body(), c.body);
        EXPECT_TRUE(result.onDelegateQueue);
        EXPECT_FALSE(result.onMainThread);
        expectCompletedOnce();
    }
}

TEST_F(URLSessionTest, SendsEachRequestsMethodHeadersAndBodyAndNothingOfTheOnesBefore) {
    // One request after another, as the engine reuses its handles: what a request set must
    // not reach the ones after it (a body, a method, a header, HEAD's lack of a body). No
    // header goes out that the request did not set, beside the two HTTP needs.
    struct Case {
        std::string method;  // as the caller writes it
        std::string sentMethod;
        std::string target;  // path and query
        std::vector<std::pair<std::string, std::string>> headers;
        std::optional<std::string> body;
    };
    const std::string json = "{\n  \"a\" : 1\n}";
    // The order matters: the PUT with body and fields comes just before a bare GET, and HEAD
    // before a GET, so leftovers of one request would show in the next. "%2B" must arrive
    // undecoded.
    const Case cases[] = {
        {"put",
         "PUT",
         "/notification?x=%2B1",
         {{"Content-Type", "application/json"}, {"Authorization", "Bearer abc"}},
         json},
        {"GET", "GET", "/status", {}, std::nullopt},
        {"delete", "DELETE", "/customer", {{"X-Trace", "t2"}}, std::nullopt},
        {"POST", "POST", "/call/outbound", {}, std::nullopt},
        {"post", "POST", "/iid/register", {}, "sender=a&app=b"},  // a form without its type
        {"get", "GET", "/status", {{"Accept", "text/plain"}}, std::nullopt},
        {"HEAD", "HEAD", "/status", {}, std::nullopt},
        {"GET", "GET", "/status", {}, std::nullopt},
    };
    server.setDefaultReply(FakeReply::withBody(200, "{}"));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        // Leaves one recorded request for each case, which the size check below relies on.
        server.clearRequests();
        promise = {};
        completions = 0;
        URLRequest sent = request(c.target);
        sent.setHTTPMethod(c.method);
        for (const auto& [name, value] : c.headers) sent.setValue(value, name);
        if (c.body) sent.setHTTPBody(Data(c.body->begin(), c.body->end()));
        start(URLSession::shared(), sent);
        Outcome result = outcome();
        ASSERT_TRUE(result.response);
        EXPECT_EQ(result.response->statusCode(), 200);
        EXPECT_TRUE(result.onDelegateQueue);
        EXPECT_FALSE(result.onMainThread);
        expectCompletedOnce();

        auto recorded = server.requests();
        ASSERT_EQ(recorded.size(), 1u);
        EXPECT_EQ(recorded[0].method, c.sentMethod);
        EXPECT_EQ(recorded[0].path + (recorded[0].query ? "?" + *recorded[0].query : ""), c.target);
        EXPECT_EQ(recorded[0].body, c.body.value_or(""));
        for (const auto& [name, value] : c.headers) {
            EXPECT_EQ(recorded[0].header(name), value) << name;
            // The value alone would not reveal a field sent twice.
            EXPECT_EQ(recorded[0].headerCount(name), 1u) << name;
        }
        // Passing the case's own fields through the same ownHeaderNames() puts both sides in the
        // same form. Extra fields fail the comparison, such as the form content type that libcurl
        // adds to a POST with a body by default.
        RecordedRequest own;
        own.headers = c.headers;
        EXPECT_EQ(recorded[0].ownHeaderNames(), own.ownHeaderNames());
    }
}

TEST_F(URLSessionTest, ShortTimeOutGivesTheTimeOutError) {
    // The reply is due after 30 seconds and the time-out is 0.2, so the transfer can't end with an
    // answer first.
    server.route("GET", "/slow", FakeReply::withBody(200, "{}").delayedBy(30));
    start(URLSession::shared(), request("/slow", 0.2));
    Outcome result = outcome();
    expectError(result, NSURLErrorTimedOut, "The request timed out.");
    EXPECT_FALSE(result.response);
    EXPECT_FALSE(result.data);
    expectCompletedOnce();
}

TEST_F(URLSessionTest, CancelGivesTheCancellationErrorOnce) {
    server.route("GET", "/hang", FakeReply::neverAnswering());
    auto task = start(URLSession::shared(), request("/hang"));
    EXPECT_EQ(task->state(), URLSessionTaskState::Running);
    while (server.requestCount() == 0) std::this_thread::yield();
    // The loop above made sure the request has reached the server, so this cancels a transfer in
    // flight and not one still waiting to be sent.
    task->cancel();
    task->cancel();
    Outcome result = outcome();
    expectError(result, NSURLErrorCancelled, "cancelled");
    EXPECT_FALSE(result.response);
    EXPECT_TRUE(result.onDelegateQueue);
    EXPECT_EQ(task->state(), URLSessionTaskState::Completed);
    server.stop();  // the dropped connection must not complete the task again
    expectCompletedOnce();
}

TEST_F(URLSessionTest, CancelBeforeResumeCompletesWithoutSending) {
    auto task = start(URLSession::shared(), request("/never"), false);
    EXPECT_EQ(task->state(), URLSessionTaskState::Suspended);
    task->cancel();
    // A cancelled task must not be revived: resuming it now sends nothing.
    task->resume();
    expectError(outcome(), NSURLErrorCancelled, "cancelled");
    expectCompletedOnce();
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST_F(URLSessionTest, TransportFailuresMapToThePlatformErrors) {
    // Starting and stopping a second server yields an address that was just valid and now has no
    // listener, so the connection is refused. The URL is built while the server still runs.
    vedtest::FakeHttpServer stopped;
    ASSERT_TRUE(stopped.start());
    const std::string refusedURL = stopped.baseURL() + "/customer";
    stopped.stop();
    server.route("GET", "/drop", FakeReply::droppedConnection());

    struct Case {
        std::string url;
        long code;
        std::string description;
    };
    // An unsupported scheme and a URL with no scheme at all share one error code; the two failing
    // connections differ by whether one was ever made.
    const Case cases[] = {
        {refusedURL, NSURLErrorCannotConnectToHost, "Could not connect to the server."},
        {server.baseURL() + "/drop", NSURLErrorNetworkConnectionLost, "The network connection was lost."},
        {"ftp://127.0.0.1/file", NSURLErrorUnsupportedURL, "unsupported URL"},
        {"/relative/path", NSURLErrorUnsupportedURL, "unsupported URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        promise = {};
        completions = 0;
        start(URLSession::shared(), URLRequest(URL::fromString(c.url)));
        Outcome result = outcome();
        expectError(result, c.code, c.description);
        EXPECT_FALSE(result.response);
        EXPECT_FALSE(result.data);
        expectCompletedOnce();
    }
}

TEST_F(URLSessionTest, ConnectionLostMidBodyGivesPartialDataResponseAndError) {
    server.route("GET", "/partial", FakeReply::droppedMidBody(200, R"({"key": "value"})", 5));
    start(URLSession::shared(), request("/partial"));
    Outcome result = outcome();
    expectError(result, NSURLErrorNetworkConnectionLost, "The network connection was lost.");
    // The head had arrived, so the response and the partial body come along with the error; a drop
    // before the head gives neither.
    ASSERT_TRUE(result.response);
    EXPECT_EQ(result.response->statusCode(), 200);
    EXPECT_EQ(result.body(), R"({"key)");
    expectCompletedOnce();
}

TEST_F(URLSessionTest, MalformedRepliesAreBadResponsesOrLostConnections) {
    std::string manyFields;
    // Small fields add up past 200 KB, so that the head as a whole is too large while no single
    // field is.
    for (int i = 0; manyFields.size() < 200 * 1024; ++i) manyFields += "X-Field-" + std::to_string(i) + ": value\r\n";
    struct Case {
        std::string name;
        std::string bytes;
        long code;
        std::string description;
    };
    const std::string badResponse = "The server returned a bad response.";
    const std::string lost = "The network connection was lost.";
    // What decides the code is how the head ends. One that is complete but malformed, or too
    // large, is a bad response; one cut off before its blank line is a lost connection, even when
    // its status line was whole.
    const Case cases[] = {
        {"not HTTP", "hello there\r\n\r\n", NSURLErrorBadServerResponse, badResponse},
        {"no status code", "HTTP/1.1 OK\r\n\r\n", NSURLErrorBadServerResponse, badResponse},
        {"a status code that is no number", "HTTP/1.1 2x0 OK\r\nContent-Length: 0\r\n\r\n", NSURLErrorBadServerResponse,
         badResponse},
        {"a 200 KB field", "HTTP/1.1 200 OK\r\nX-Big: " + std::string(200 * 1024, 'b') + "\r\n\r\n",
         NSURLErrorBadServerResponse, badResponse},
        {"200 KB of fields", "HTTP/1.1 200 OK\r\n" + manyFields + "\r\n", NSURLErrorBadServerResponse, badResponse},
        {"a head cut off mid-line", "HTTP/1.1 200 OK\r\nContent-Type: text/pl", NSURLErrorNetworkConnectionLost, lost},
        {"a head cut off after the status line", "HTTP/1.1 200 OK\r\n", NSURLErrorNetworkConnectionLost, lost},
        {"a status line cut off", "HTTP/1.1 20", NSURLErrorNetworkConnectionLost, lost},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("GET", "/raw", FakeReply::raw(c.bytes));
        promise = {};
        completions = 0;
        start(URLSession::shared(), request("/raw"));
        Outcome result = outcome();
        expectError(result, c.code, c.description);
        EXPECT_FALSE(result.response);
        EXPECT_FALSE(result.data);
        expectCompletedOnce();
    }
    // The same raw replies when whole are taken as they are; a chunked body is whole at its
    // last chunk, whatever length the head also declares.
    for (const auto& [bytes, body] : {std::pair{"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", "ok"},
                                      std::pair{"HTTP/1.0 200 OK\r\n\r\nuntil closed", "until closed"},
                                      std::pair{"HTTP/1.1 200 OK\r\nContent-Length: 3\r\nTransfer-Encoding: "
                                                "chunked\r\n\r\n3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n",
                                                "hello"}}) {
        // The three bodies end in different ways: by declared length, by the connection closing,
        // and by the zero chunk. The last joins chunks of 3 and 2 bytes into "hello", 5 bytes,
        // although the head declares 3.
        server.route("GET", "/raw", FakeReply::raw(bytes));
        promise = {};
        completions = 0;
        start(URLSession::shared(), request("/raw"));
        Outcome result = outcome();
        EXPECT_FALSE(result.error) << bytes << (result.error ? result.error->description() : "");
        EXPECT_EQ(result.body(), body);
        expectCompletedOnce();
    }
}

TEST_F(URLSessionTest, ARepeatedFieldNameJoinsItsValuesInOrderUpToTheHeadLimit) {
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n";
    std::string joined;
    // Stops at the first line that reaches 63 * 1024 = 64512 bytes, so the head is large but well
    // below the sizes refused in the test before.
    for (int i = 0; head.size() < 63 * 1024; ++i) {
        head += "X-Repeat: v" + std::to_string(i) + "\r\n";
        // Expected form: "v0, v1, v2", one comma and blank between values in the order sent.
        joined += (i ? ", v" : "v") + std::to_string(i);
    }
    server.route("GET", "/raw", FakeReply::raw(head + "\r\nok"));
    start(URLSession::shared(), request("/raw"));
    Outcome result = outcome();
    ASSERT_FALSE(result.error) << result.error->description();
    ASSERT_TRUE(result.response);
    EXPECT_EQ(result.response->valueForHTTPHeaderField("x-repeat"), joined);
    EXPECT_EQ(result.body(), "ok");
    expectCompletedOnce();
}

TEST_F(URLSessionTest, AFoldedFirstFieldLineIsABadResponseWhateverCameBefore) {
    // A folded line continues the field before it; here there is none. libcurl read freed
    // memory for it when the transfer's handle had served a reply with fields before.
    const std::pair<const char*, long> replies[] = {
        {"HTTP/1.1 200 OK\r\nX-Before: b\r\nContent-Length: 2\r\n\r\nok", 0},
        {"HTTP/1.1 200 OK\r\n X-Folded: y\r\nContent-Length: 2\r\n\r\nok", NSURLErrorBadServerResponse},
    };
    for (const auto& [bytes, code] : replies) {
        server.route("GET", "/raw", FakeReply::raw(bytes));
        promise = {};
        completions = 0;
        start(URLSession::shared(), request("/raw"));
        Outcome result = outcome();
        if (code) {
            expectError(result, code, "The server returned a bad response.");
        } else {
            EXPECT_FALSE(result.error);
            EXPECT_EQ(result.body(), "ok");
        }
        expectCompletedOnce();
    }
}

TEST_F(URLSessionTest, RedirectsAreFollowedUpToSixteen) {
    // A 302 to the given target, which may be a bare path; it is resolved against the request's
    // URL.
    auto redirect = [](const std::string& to) {
        FakeReply reply = FakeReply::withBody(302, "moved", "text/plain");
        reply.headers.emplace_back("Location", to);
        return reply;
    };
    server.route("GET", "/old", redirect("/new"));
    server.route("GET", "/new", FakeReply::withBody(200, "fresh", "text/plain"));
    server.route("GET", "/loop", redirect("/loop"));

    start(URLSession::shared(), request("/old"));
    Outcome moved = outcome();
    EXPECT_FALSE(moved.error);
    ASSERT_TRUE(moved.response);
    EXPECT_EQ(moved.response->statusCode(), 200);
    // The response carries the final URL, not the one requested.
    EXPECT_EQ(moved.response->url()->absoluteString(), server.baseURL() + "/new");
    EXPECT_EQ(moved.body(), "fresh");
    expectCompletedOnce();

    // Drops the two requests of the first part, which would spoil the count below.
    server.clearRequests();
    promise = {};
    completions = 0;
    start(URLSession::shared(), request("/loop"));
    Outcome looping = outcome();
    expectError(looping, NSURLErrorHTTPTooManyRedirects, "too many HTTP redirects");
    EXPECT_FALSE(looping.data);
    // The first request plus 16 followed redirects make 17; the redirect in the 17th reply is the
    // one refused.
    EXPECT_EQ(server.requestCount(), 17u);
    expectCompletedOnce();
}

TEST_F(URLSessionTest, BodiesPastTheSessionsLimitFailTheTask) {
    // 1 MiB is 16 chunks of 64 KiB, so 16 chunks are just allowed and 17 are too many.
    const size_t limit = 1 << 20;
    const std::string chunk(64 * 1024, 'z');
    URLSessionConfiguration configuration;
    configuration.responseBodyLimit = limit;
    auto session = URLSession::sessionWithConfiguration(configuration);
    struct Case {
        std::string name;
        FakeReply reply;
        std::optional<size_t> bodySize;  // nullopt: the task fails with -1103
    };
    // A chunk count of 0 streams without end, so those rows can finish only because the session
    // stops at the limit. The declared length is a single byte over.
    const Case cases[] = {
        {"endless", FakeReply::streamed(200, chunk, 0), std::nullopt},
        {"one chunk past the limit", FakeReply::streamed(200, chunk, limit / chunk.size() + 1), std::nullopt},
        {"a declared length past the limit", FakeReply::withBody(200, std::string(limit + 1, 'd')), std::nullopt},
        {"the limit exactly", FakeReply::streamed(200, chunk, limit / chunk.size()), limit},
        {"an error status's endless body", FakeReply::streamed(500, chunk, 0), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("GET", "/body", c.reply);
        promise = {};
        completions = 0;
        start(session, request("/body"));
        Outcome result = outcome();
        if (c.bodySize) {
            EXPECT_FALSE(result.error);
            EXPECT_EQ(result.data ? result.data->size() : 0, *c.bodySize);
        } else {
            expectError(result, NSURLErrorDataLengthExceedsMaximum, "resource exceeds maximum size");
            // Unlike a dropped connection, an oversized body hands over no partial data.
            EXPECT_FALSE(result.data);
        }
        expectCompletedOnce();
    }
}

TEST_F(URLSessionTest, TheResourceTimeOutEndsATricklingTransfer) {
    // The body trickles in one byte at a time without end, so data keeps arriving and the transfer
    // is never idle for long.
    server.route("GET", "/trickle", FakeReply::streamed(200, "x", 0, 0.02));
    URLSessionConfiguration configuration;
    configuration.timeoutIntervalForResource = 0.5;
    // The request's own (idle) time-out is a hang's: only the resource time-out can end the transfer.
    start(URLSession::sessionWithConfiguration(configuration), request("/trickle", vedtest::kHangSeconds));
    Outcome result = outcome();
    expectError(result, NSURLErrorTimedOut, "The request timed out.");
    // Bytes had arrived by then, but this time-out delivers none of them.
    EXPECT_FALSE(result.data);
    expectCompletedOnce();
}

TEST_F(URLSessionTest, InvalidateAndCancelEndsRunningTasksAndRefusesNewOnes) {
    server.route("GET", "/hang", FakeReply::neverAnswering());
    // A session of its own, because the shared one does not honour invalidation, as the end of
    // this test shows.
    auto session = URLSession::sessionWithConfiguration(URLSessionConfiguration::defaultSessionConfiguration());
    start(session, request("/hang"));
    while (server.requestCount() == 0) std::this_thread::yield();
    session->invalidateAndCancel();
    expectError(outcome(), NSURLErrorCancelled, "cancelled");
    // Creating a task on an invalidated session throws at once; no completion is involved, so none
    // is passed.
    EXPECT_THROW(session->dataTaskWithRequest(request("/hang"), nullptr), Exception);
    URLSession::shared()->invalidateAndCancel();  // the shared session stays usable
    EXPECT_NO_THROW(URLSession::shared()->dataTaskWithRequest(request("/hang"), nullptr));
}

TEST_F(URLSessionTest, ConfiguredSessionsUseTheirQueueAndTimeOuts) {
    server.route("GET", "/slow", FakeReply::withBody(200, "{}").delayedBy(30));
    URLSessionConfiguration configuration;
    // The request itself allows 60 seconds and the reply takes 30, so a time-out error proves that
    // the session's shorter 0.2 took effect.
    configuration.timeoutIntervalForRequest = 0.2;
    auto queue = dispatch::Queue::create("com.example.session-test");
    auto session = URLSession::sessionWithConfiguration(configuration, queue);
    EXPECT_EQ(session->delegateQueue(), queue);
    auto first = start(session, request("/slow", 60));
    auto second = session->dataTaskWithRequest(request("/slow"), nullptr);
    EXPECT_NE(first->taskIdentifierForTesting(), second->taskIdentifierForTesting());
    Outcome result = outcome();
    expectError(result, NSURLErrorTimedOut, "The request timed out.");
    EXPECT_TRUE(result.onDelegateQueue);
}

// The engine may run a completion on its own thread (when nothing else is in flight and the
// queue is idle): one that starts another transfer and waits for it must not be waiting for
// itself. The second round finds the thread the first one left standing by.
TEST_F(URLSessionTest, ACompletionThatWaitsForAnotherTransferHoldsNothingUp) {
    server.route("GET", "/outer", FakeReply::withBody(200, "outer"));
    server.route("GET", "/inner", FakeReply::withBody(200, "inner"));
    auto outer = URLSession::sessionWithConfiguration(URLSessionConfiguration::defaultSessionConfiguration());
    auto inner = URLSession::sessionWithConfiguration(URLSessionConfiguration::defaultSessionConfiguration());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        promise = {};
        completions = 0;
        // The fixture's promise serves the inner transfer, so the result travels back through a
        // second one. It is shared so that the completion can still use it if this test gives up
        // early.
        auto waited = std::make_shared<std::promise<Outcome>>();
        // This bypasses start(), so completions counts the inner transfer alone and must end at 1.
        auto task = outer->dataTaskWithRequest(request("/outer"), [this, inner, waited](auto, auto, auto) {
            // The inner transfer goes to another session: on a serial queue blocked by this wait,
            // its completion could not run.
            start(inner, request("/inner"));
            waited->set_value(outcome());  // waits on the outer session's queue
        });
        task->resume();
        auto future = waited->get_future();
        ASSERT_EQ(future.wait_for(std::chrono::duration<double>(kHangSeconds)), std::future_status::ready);
        Outcome result = future.get();
        EXPECT_EQ(result.body(), "inner");
        EXPECT_TRUE(result.onDelegateQueue);
        expectCompletedOnce();
    }
}

// What a download task's completion got, and what its file held while it ran.
struct Download {
    std::optional<URL> location;
    std::shared_ptr<HTTPURLResponse> response;
    ErrorPtr error;
    std::optional<std::string> contents;

    // Empty when there is no location or it has no file system path.
    std::string path() const { return location && location->fileSystemPath() ? *location->fileSystemPath() : ""; }
};

class URLSessionDownloadTest : public URLSessionTest {
protected:
    // Runs a download to its completion, which may do `keep` with the file before it ends.
    Download download(const std::shared_ptr<URLSession>& session, URLRequest request,
                      std::function<void(const Download&)> keep = nullptr) {
        std::promise<Download> done;
        session
            ->downloadTaskWithRequest(std::move(request),
                                      [&done, keep](auto location, auto response, auto error) {
                                          Download result{std::move(location),
                                                          std::dynamic_pointer_cast<HTTPURLResponse>(response),
                                                          std::move(error), std::nullopt};
                                          // Read now, inside the completion: the session removes
                                          // the file once this returns.
                                          if (auto data = FileManager::contentsAtPath(result.path()))
                                              result.contents = std::string(data->begin(), data->end());
                                          // Runs after the read, so moving the file away does not
                                          // cost the test its contents.
                                          if (keep) keep(result);
                                          done.set_value(std::move(result));
                                      })
            ->resume();
        auto future = done.get_future();
        if (future.wait_for(std::chrono::duration<double>(vedtest::kHangSeconds)) != std::future_status::ready) {
            ADD_FAILURE() << "no completion";
            return {};
        }
        Download result = future.get();
        // done is fulfilled inside the completion, before the file is removed. Without this wait a
        // check that the temporary folder is empty could run too early.
        EXPECT_TRUE(dispatch::waitUntilQuiescent(vedtest::kHangSeconds));  // the completion has returned
        return result;
    }

    std::vector<std::string> temporaryFiles() const {
        return FileManager::contentsOfDirectoryAtPath(NSTemporaryDirectory()).value_or(std::vector<std::string>{});
    }

    ScratchContainer container{"url-session-download"};
};

TEST_F(URLSessionDownloadTest, TheBodyIsAFileInTheTemporaryFolderUntilTheCompletionReturns) {
    // The explicit length keeps the bytes after the NUL: 4 + 1 + 2 = 7.
    const std::string bytes("\x89PNG\0\r\n", 7);
    server.route("GET", "/img/picture.png",
                 FakeReply{.status = 200, .headers = {{"Content-Type", "image/png"}}, .body = bytes});
    Download fetched = download(URLSession::shared(), request("/img/picture.png"));
    EXPECT_FALSE(fetched.error);
    ASSERT_TRUE(fetched.location);
    EXPECT_TRUE(fetched.path().starts_with(NSTemporaryDirectory())) << fetched.path();
    EXPECT_TRUE(fetched.path().ends_with(".tmp")) << fetched.path();
    EXPECT_EQ(fetched.contents, bytes);
    ASSERT_TRUE(fetched.response);
    EXPECT_EQ(fetched.response->suggestedFilename(), "picture.png");
    EXPECT_TRUE(temporaryFiles().empty()) << "removed once the completion returned";

    const std::string kept = container.path() + "/kept.png";
    // Moving the file during the completion is how a caller keeps it; the clean-up afterwards must
    // leave the moved copy alone.
    Download moved = download(URLSession::shared(), request("/img/picture.png"), [&](const Download& result) {
        EXPECT_TRUE(FileManager::moveItemAtPath(result.path(), kept));
    });
    EXPECT_EQ(FileManager::contentsAtPath(kept), Data(bytes.begin(), bytes.end()));
}

TEST_F(URLSessionDownloadTest, FailuresLeaveNoFileAndAnyHTTPReplyIsASuccess) {
    URLSessionConfiguration configuration;
    configuration.responseBodyLimit = 1024;
    auto session = URLSession::sessionWithConfiguration(configuration);
    struct Case {
        const char* name;
        FakeReply reply;
        std::string url;  // empty: the route's
        long code;        // 0: success
        long status;      // of the response handed over, 0 for none
    };
    // A limit of 1024 admits the short bodies and fails the one of 1025 bytes. A drop in mid body
    // still reports status 200, but as an error without a file, where a data task would hand over
    // the part received.
    const std::vector<Case> cases{
        {"not found", FakeReply::withBody(404, "<html>missing</html>", "text/html"), "", 0, 404},
        {"dropped", FakeReply::droppedConnection(), "", NSURLErrorNetworkConnectionLost, 0},
        {"dropped mid body", FakeReply::droppedMidBody(200, std::string(100, 'b'), 10), "",
         NSURLErrorNetworkConnectionLost, 200},
        {"past the limit", FakeReply::withBody(200, std::string(1025, 'b')), "", NSURLErrorDataLengthExceedsMaximum, 0},
        {"a file URL", FakeReply::withBody(200, "x"), "file:///etc/hostname", NSURLErrorUnsupportedURL, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.route("GET", "/file", c.reply);
        URLRequest fileRequest = c.url.empty() ? request("/file") : URLRequest(URL::fromString(c.url));
        Download result = download(session, fileRequest);
        if (c.code) {
            ASSERT_TRUE(result.error);
            EXPECT_EQ(result.error->code, c.code);
            EXPECT_FALSE(result.location);
        } else {
            EXPECT_FALSE(result.error);
            EXPECT_TRUE(result.contents);
        }
        EXPECT_EQ(result.response ? result.response->statusCode() : 0, c.status);
        // Applies to success and failure alike: download() has already waited for the completion
        // to return.
        EXPECT_TRUE(temporaryFiles().empty());
    }
    // A tmp "folder" that is a file: the body has nowhere to go.
    server.route("GET", "/file", FakeReply::withBody(200, "x"));
    const std::string folder = Container::temporaryPath();  // asking again would make the folder anew
    // The folder's path is reused for a plain file, so creating anything below it must fail.
    ASSERT_TRUE(FileManager::removeItemAtPath(folder));
    ASSERT_TRUE(FileManager::writeAtomically(folder, std::string_view("not a folder")));
    Download unwritable = download(session, request("/file"));
    ASSERT_TRUE(unwritable.error);
    EXPECT_EQ(unwritable.error->code, NSURLErrorCannotCreateFile);
    EXPECT_FALSE(unwritable.location);
}

}  // namespace
}  // namespace vedtest
