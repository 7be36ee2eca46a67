// DUROzozure: one POST per call, its body gzip-compressed, with exactly one completion on
// the given queue, the upload-in-progress flag, reachability with its delegate, and the
// process-wide observer of finished requests.

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/PendingWork.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URLError.h"
#include "platform/utilities/DUROzozure.h"
#include "platform/utilities/DUROzozureReachability.h"
#include "testing/AppFixture.h"
#include "testing/FakeHttpServer.h"
#include "testing/Patience.h"

namespace {

using utilities::DUROzozure;
using utilities::DUROzozureReachability;

// What one completion reported. The starting values are ones no passing completion leaves behind:
// a status of -1 means it never ran, and uploadInProgressSeen starts true because false is
// expected. The atomics are there because the completion runs on its own queue while the test
// reads from another thread.
struct Reply {
    std::atomic<int> calls{0};
    std::atomic<long> status{-1};
    std::atomic<bool> onQueue{false};
    std::atomic<bool> uploadInProgressSeen{true};
    foundation::ErrorPtr error;
};

class DUROzozureTest : public vedtest::AppFixture {
protected:
    void SetUp() override {
        AppFixture::SetUp();
        ASSERT_TRUE(server.start());
    }
    void TearDown() override {
        // Lets outstanding work finish before the base fixture is taken down and the server member
        // is destroyed.
        ASSERT_TRUE(dispatch::waitUntilQuiescent(vedtest::kHangSeconds));
        AppFixture::TearDown();
    }

    // Sends the three bytes 1, 2, 3 and records the completion in reply. The completion refers to
    // reply and network by reference, so the caller must keep both alive until the work is
    // quiescent; the queue is captured by value.
    void post(DUROzozure& network, const std::optional<foundation::URL>& url, Reply& reply) {
        auto queue = dispatch::Queue::create("reply");
        network.postURL(
            url, foundation::Data{1, 2, 3}, queue, false,
            [&reply, &network, queue](const std::shared_ptr<foundation::HTTPURLResponse>& response,
                                      const std::optional<foundation::Data>&, const foundation::ErrorPtr& error) {
                reply.onQueue = queue->isCurrent();
                reply.uploadInProgressSeen = network.hasUploadInProgress();
                // 0 stands for a completion without a response, as opposed to -1 for no
                // completion.
                reply.status = response ? response->statusCode() : 0;
                reply.error = error;
                // Counted last, so a count of 1 means the other fields are already filled in.
                ++reply.calls;
            });
    }

    // Reads the server's base URL at the time of the call, so it is of use only once SetUp has
    // started the server.
    std::optional<foundation::URL> url(const std::string& path) const {
        return foundation::URL::fromString(server.baseURL() + path);
    }

    vedtest::FakeHttpServer server;
};

TEST_F(DUROzozureTest, PostsTheBodyAndCompletesOnceOnTheGivenQueue) {
    // The delay holds the reply back, so that the check right after post() still finds the request
    // under way.
    server.route("POST", "/log", vedtest::FakeReply::withBody(204, "").delayedBy(0.2));
    DUROzozure network;
    Reply reply;
    post(network, url("/log"), reply);
    EXPECT_TRUE(network.hasUploadInProgress());
    ASSERT_TRUE(dispatch::waitUntilQuiescent(vedtest::kHangSeconds));

    EXPECT_EQ(reply.calls, 1);
    EXPECT_EQ(reply.status, 204);
    EXPECT_FALSE(reply.error);
    EXPECT_TRUE(reply.onQueue);
    EXPECT_FALSE(reply.uploadInProgressSeen);  // already NO when the completion runs
    EXPECT_FALSE(network.hasUploadInProgress());
    auto requests = server.requests();
    // Exactly one request: a request sent twice would show here even though the completion ran
    // once.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/log");
    EXPECT_EQ(requests[0].body, std::string("\x01\x02\x03", 3));  // the server inflated it
    EXPECT_EQ(requests[0].header("Content-Encoding"), "gzip");
}

TEST_F(DUROzozureTest, TransportFailuresAndMissingURLsCompleteWithAnError) {
    DUROzozure network;
    Reply refused, missing;
    // Nothing is expected to listen on port 9 of the loopback address, so the connection itself
    // fails.
    post(network, foundation::URL::fromString("http://127.0.0.1:9/log"), refused);
    // Without a URL nothing can be sent, yet the failure must still arrive through the completion,
    // on the given queue.
    post(network, std::nullopt, missing);
    ASSERT_TRUE(dispatch::waitUntilQuiescent(vedtest::kHangSeconds));
    for (Reply* reply : {&refused, &missing}) {
        EXPECT_EQ(reply->calls, 1);
        // 0 and not the initial -1: the completion ran and was given no response.
        EXPECT_EQ(reply->status, 0);
        ASSERT_TRUE(reply->error);
        EXPECT_EQ(reply->error->domain, foundation::NSURLErrorDomain);
        EXPECT_TRUE(reply->onQueue);
    }
    EXPECT_FALSE(network.hasUploadInProgress());
}

// Counts atomically, because the change may be announced on whichever thread made it.
struct CountingDelegate : utilities::DUROzozureReachabilityDelegate {
    void reachabilityDidChange() override { ++changes; }
    std::atomic<int> changes{0};
};

TEST_F(DUROzozureTest, ReachabilityDelegateHearsOfChangesFromAnyThread) {
    DUROzozure network;
    auto delegate = std::make_shared<CountingDelegate>();
    EXPECT_TRUE(network.isNetworkConnected());
    network.setReachabilityDelegate(delegate);
    // The join makes sure the change is complete before the checks. They do not wait any further,
    // so the test relies on the delegate being told before setReachable returns.
    std::thread([] { DUROzozureReachability::setReachable(false); }).join();
    EXPECT_FALSE(network.isNetworkConnected());
    DUROzozureReachability::setReachable(false);  // no change, no call
    EXPECT_EQ(delegate->changes, 1);
    // With the delegate taken off, the next real change must leave the count at 1. That change
    // also makes the network reachable again, as the test found it.
    network.setReachabilityDelegate({});
    DUROzozureReachability::setReachable(true);
    EXPECT_EQ(delegate->changes, 1);
    EXPECT_TRUE(network.isNetworkConnected());
}

// Plain fields, unlike those of Reply: the tests read them only after waitUntilQuiescent has
// returned, when the completion is no longer running.
struct GetReply {
    int calls = 0;
    bool onQueue = false;
    std::shared_ptr<foundation::HTTPURLResponse> response;
    std::optional<foundation::Data> data;
    foundation::ErrorPtr error;
};

// Reduces the three logging overloads to pairs of level and message code, ignoring texts and
// arguments, so that the tests do not depend on wording. Reading lines needs the mutex as well,
// since requests may log from several threads.
struct RecordingLogger : utilities::DUROzozureLoggerDelegate {
    void DUROzozure_logWithLevel(int level, int64_t code, const std::string&) override { record(level, code); }
    void DUROzozure_logWithLevel(int level, int64_t code, const std::string&, const foundation::Value&) override {
        record(level, code);
    }
    void DUROzozure_logWithLevel(int level, int64_t code, const std::string&, const foundation::Array&) override {
        record(level, code);
    }
    void record(int level, int64_t code) {
        dispatch::MutexLock lock(mutex);
        lines.emplace_back(level, code);
    }
    dispatch::Mutex mutex;
    std::vector<std::pair<int, int64_t>> lines;
};

class DUROzozureGetTest : public DUROzozureTest {
protected:
    // Starts a GET whose completion fills reply, and returns the string getURL answers: not empty
    // for a request with a URL, empty without one. As with post(), reply must outlive the
    // completion.
    std::string get(DUROzozure& network, const std::optional<foundation::URL>& url,
                    const std::map<std::string, std::string>& headers, GetReply& reply) {
        auto queue = dispatch::Queue::create("reply");
        return network.getURL(
            url, headers, queue, false,
            [&reply, queue](const std::shared_ptr<foundation::HTTPURLResponse>& response,
                            const std::optional<foundation::Data>& data, const foundation::ErrorPtr& error) {
                reply.onQueue = queue->isCurrent();
                reply.response = response;
                reply.data = data;
                reply.error = error;
                ++reply.calls;
            });
    }
};

TEST_F(DUROzozureGetTest, GetsCarryTheirHeaderFieldsAndReadTheReply) {
    // The length is given because the first byte is zero: built from the literal alone, the string
    // would be empty. The ten bytes are 00, ff, 01, a space and the six letters.
    const std::string body("\x00\xff\x01 binary", 10);
    server.route("GET", "/config/app/1", vedtest::FakeReply::withBody(200, body, "application/x-protobuf"));
    auto notModified = vedtest::FakeReply::withBody(304, "");
    notModified.headers.emplace_back("Last-Modified", "Tue, 01 Dec 2026 10:00:00 GMT");
    server.route("GET", "/config/app/2", notModified);

    auto network = DUROzozure::initWithReachabilityHost("127.0.0.1");
    ASSERT_TRUE(network);
    auto logger = std::make_shared<RecordingLogger>();
    network->setLoggerDelegate(logger);
    GetReply full, unchanged;
    EXPECT_FALSE(get(*network, url("/config/app/1"), {}, full).empty());
    // A GET counts as well, although the method's name speaks of uploads.
    EXPECT_TRUE(network->hasUploadInProgress());
    get(*network, url("/config/app/2"), {{"If-Modified-Since", "Mon, 30 Nov 2026 10:00:00 GMT"}}, unchanged);
    ASSERT_TRUE(dispatch::waitUntilQuiescent(vedtest::kHangSeconds));

    EXPECT_EQ(full.calls, 1);
    EXPECT_TRUE(full.onQueue);
    ASSERT_TRUE(full.response);
    EXPECT_EQ(full.response->statusCode(), utilities::kDUROzozureHTTPStatusOK);
    // An empty optional compares unequal to any data, so this also checks that data arrived.
    EXPECT_EQ(full.data, foundation::Data(body.begin(), body.end()));
    ASSERT_TRUE(unchanged.response);
    // A 304 reaches the completion as an ordinary response with its header fields.
    EXPECT_EQ(unchanged.response->statusCode(), utilities::kDUROzozureHTTPStatusCodeNotModified);
    EXPECT_EQ(unchanged.response->valueForHTTPHeaderField("Last-Modified"), "Tue, 01 Dec 2026 10:00:00 GMT");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // Both requests were under way together, so their order at the server is not fixed; the one of
    // interest is found by its path.
    for (const auto& request : requests) {
        if (request.path == "/config/app/2") {
            EXPECT_EQ(request.header("If-Modified-Since"), "Mon, 30 Nov 2026 10:00:00 GMT");
        }
    }
    dispatch::MutexLock lock(logger->mutex);
    // One debug line (level 7) for each request and nothing else: neither the 200 nor the 304 adds
    // a line of its own.
    EXPECT_EQ(logger->lines, (std::vector<std::pair<int, int64_t>>{{7, utilities::kDUROzozureMessageCodeRequestSent},
                                                                   {7, utilities::kDUROzozureMessageCodeRequestSent}}));
}

TEST_F(DUROzozureGetTest, TimeOutsMissingURLsAndHosts) {
    server.route("GET", "/silent", vedtest::FakeReply::neverAnswering());
    // A byte every 50 ms without end: never silent for long, so only the whole request's
    // bound ends it.
    server.route("GET", "/trickle", vedtest::FakeReply::streamed(200, "x", 0, 0.05));
    DUROzozure network;
    auto logger = std::make_shared<RecordingLogger>();
    network.setLoggerDelegate(logger);
    // In half a second about ten of the trickled bytes arrive, one every 0.05 s. A limit that
    // started again with each byte would not run out.
    network.setTimeoutInterval(0.5);
    GetReply silent, trickle, missing;
    get(network, url("/silent"), {}, silent);
    get(network, url("/trickle"), {}, trickle);
    // There is no request to identify, hence the empty string; the completion still runs, as the
    // loop over the three replies checks.
    EXPECT_EQ(get(network, std::nullopt, {}, missing), "");
    ASSERT_TRUE(dispatch::waitUntilQuiescent(vedtest::kHangSeconds));
    // The missing URL is left out here, because its error is not a time-out.
    for (GetReply* reply : {&silent, &trickle}) {
        ASSERT_TRUE(reply->error);
        EXPECT_EQ(reply->error->code, foundation::NSURLErrorTimedOut);
    }
    for (GetReply* reply : {&silent, &trickle, &missing}) {
        EXPECT_EQ(reply->calls, 1);
        EXPECT_TRUE(reply->onQueue);
        EXPECT_TRUE(reply->error);
    }
    dispatch::MutexLock lock(logger->mutex);
    // One warning (level 4) for each of the three failures. They are counted because lines for
    // sent requests stand among them, and the cast gives the pair the element type of lines.
    EXPECT_EQ(std::count(logger->lines.begin(), logger->lines.end(),
                         std::make_pair(4, int64_t(utilities::kDUROzozureMessageCodeRequestFailed))),
              3);

    // An empty host is refused with a null pointer instead of an object.
    EXPECT_EQ(DUROzozure::initWithReachabilityHost(""), nullptr);
}

// Holds the first request it hears of as sent until the test lets it go on.
struct FirstSendWaits : utilities::DUROzozureLoggerDelegate {
    void DUROzozure_logWithLevel(int, int64_t, const std::string&) override {}
    void DUROzozure_logWithLevel(int, int64_t code, const std::string&, const foundation::Value&) override {
        // The code is tested first, so other messages do not move the counter. The first request
        // sent sees 0 and goes on to wait; the second sees 1 and returns at once.
        if (code != utilities::kDUROzozureMessageCodeRequestSent || sent++ != 0) return;
        // A promise can be fulfilled only once, which the counter above ensures.
        waiting.set_value();
        // Blocks the thread that logs, and with it the request, until the test fulfils goOn.
        goOn.get_future().wait();
    }
    void DUROzozure_logWithLevel(int, int64_t, const std::string&, const foundation::Array&) override {}

    std::atomic<int> sent{0};
    std::promise<void> waiting, goOn;
};

TEST_F(DUROzozureGetTest, ARequestWithAnotherTimeOutOnAnotherThreadLeavesTheFirstOneItsSession) {
    // Each time-out has a session of its own, and a request with another one ends the session
    // before: a request on its way out with the old time-out must still go, on either session.
    server.route("GET", "/a", vedtest::FakeReply::withBody(200, "a"));
    DUROzozure network;
    auto logger = std::make_shared<FirstSendWaits>();
    network.setLoggerDelegate(logger);
    GetReply first, second;
    network.setTimeoutInterval(5);
    // Sent from a thread of its own, since the logger will hold it there while the test carries
    // on.
    std::thread firstSender([&] { get(network, url("/a"), {}, first); });
    // From here on the first request is known to be held with the time-out of 5, so the change to
    // 7 falls in the middle of its sending.
    logger->waiting.get_future().wait();
    network.setTimeoutInterval(7);
    get(network, url("/a"), {}, second);
    // Released only after the second request has been started with the new time-out.
    logger->goOn.set_value();
    firstSender.join();
    ASSERT_TRUE(dispatch::waitUntilQuiescent(vedtest::kHangSeconds));
    for (GetReply* reply : {&first, &second}) {
        EXPECT_EQ(reply->calls, 1);
        // The description is evaluated only when the check fails, and then there is an error to
        // describe.
        EXPECT_FALSE(reply->error) << reply->error->description();
        ASSERT_TRUE(reply->response);
        EXPECT_EQ(reply->response->statusCode(), utilities::kDUROzozureHTTPStatusOK);
    }
    // Two requests in all, so neither was lost or sent a second time.
    EXPECT_EQ(server.requestCount(), 2u);
}

TEST_F(DUROzozureTest, TheObserverHearsOfEveryRequestOnceAfterItsCompletion) {
    server.route("POST", "/a", vedtest::FakeReply::withBody(204, ""));
    server.route("GET", "/config", vedtest::FakeReply::withBody(304, ""));
    // The two flags are worked out while the observer runs, since the counts they compare have
    // moved on by the end of the test.
    struct Observed {
        utilities::DUROzozureFinishedRequest request;
        bool afterCompletion = false;
        bool countedUnfinished = false;
    };
    dispatch::Mutex mutex;
    std::vector<Observed> observed;
    std::atomic<int> completions{0};
    DUROzozure::setRequestObserver([&](const utilities::DUROzozureFinishedRequest& request) {
        dispatch::MutexLock lock(mutex);
        // The comparison uses the size before this entry is added. For the third request it is 2,
        // so three completions must have run; an observer called ahead of its completion would
        // compare 2 with 2 and store false. The last flag shows that a request still counts as
        // unfinished while its observer runs.
        observed.push_back(
            {request, completions > int(observed.size()), DUROzozure::unfinishedRequestCountForTesting() > 0});
    });

    DUROzozure network;
    auto queue = dispatch::Queue::create("reply");
    auto completion = [&](const std::shared_ptr<foundation::HTTPURLResponse>&, const std::optional<foundation::Data>&,
                          const foundation::ErrorPtr&) { ++completions; };
    // One after another, so the observations come in this order.
    auto wait = [&](size_t count) {
        // Runs the main run loop until the given number of observations is in. The condition takes
        // the mutex at each look, because the observer may be adding an entry on another thread.
        ASSERT_TRUE(foundation::RunLoop::main().runUntil(
            [&] {
                dispatch::MutexLock lock(mutex);
                return observed.size() == count;
            },
            vedtest::kHangSeconds));
    };
    network.postURL(url("/a"), foundation::Data{7, 8}, queue, false, completion);
    wait(1);
    network.getURL(url("/config"), {}, queue, false, completion);
    wait(2);
    network.postURL(foundation::URL::fromString("http://127.0.0.1:9/a"), foundation::Data{9}, queue, false, completion);
    wait(3);
    network.getURL(std::nullopt, {}, queue, false, completion);
    wait(4);
    ASSERT_TRUE(dispatch::waitUntilQuiescent(vedtest::kHangSeconds));
    // Zero only now: during the observer calls the count was still above zero.
    EXPECT_EQ(DUROzozure::unfinishedRequestCountForTesting(), 0u);

    struct Expected {
        std::string method, url;
        std::optional<foundation::Data> payload;
        long status;
        bool error;
    };
    // The payload is the body as passed in, not its gzip form, and is absent for a GET. Without a
    // response the status is 0, and a missing URL is reported as an empty string. A 304 is no
    // error.
    const std::vector<Expected> expected{
        {"POST", server.baseURL() + "/a", foundation::Data{7, 8}, 204, false},
        {"GET", server.baseURL() + "/config", std::nullopt, 304, false},
        {"POST", "http://127.0.0.1:9/a", foundation::Data{9}, 0, true},
        {"GET", "", std::nullopt, 0, true},
    };
    dispatch::MutexLock lock(mutex);
    // Ends the test on a mismatch, so the loop below cannot index past the observations.
    ASSERT_EQ(observed.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        // Adds the index to failure messages, to tell which of the four requests went wrong.
        SCOPED_TRACE(i);
        EXPECT_EQ(observed[i].request.method, expected[i].method);
        EXPECT_EQ(observed[i].request.url, expected[i].url);
        EXPECT_EQ(observed[i].request.payload, expected[i].payload);
        EXPECT_EQ(observed[i].request.statusCode, expected[i].status);
        EXPECT_EQ(bool(observed[i].request.error), expected[i].error);
        EXPECT_TRUE(observed[i].afterCompletion);
        EXPECT_TRUE(observed[i].countedUnfinished);
    }
}

TEST_F(DUROzozureTest, BackgroundSessionEventsCallTheHandlerOnceOnTheMainQueue) {
    int calls = 0;
    bool onMain = false;
    DUROzozure::handleEventsForBackgroundURLSessionID("session", [&] {
        ++calls;
        onMain = dispatch::Queue::main()->isCurrent();
    });
    // The result is not looked at: if the wait runs out, calls is still 0 and the check below
    // fails.
    foundation::RunLoop::main().runUntil([&] { return calls > 0; }, vedtest::kHangSeconds);
    // Gives a second, unwanted call time to arrive before the count is checked.
    foundation::RunLoop::main().runFor(0.1);
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(onMain);
}

}  // namespace
