// DUROzozure: one POST per call with exactly one completion on the given queue, the
// upload-in-progress flag, and reachability with its delegate.

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/dispatch/PendingWork.h"
#include "platform/foundation/URLError.h"
#include "platform/utilities/DUROzozure.h"
#include "platform/utilities/DUROzozureReachability.h"
#include "testing/AppFixture.h"
#include "testing/FakeHttpServer.h"

namespace {

using utilities::DUROzozure;
using utilities::DUROzozureReachability;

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
        ASSERT_TRUE(dispatch::waitUntilQuiescent(10));
        AppFixture::TearDown();
    }

    void post(DUROzozure& network, const std::optional<foundation::URL>& url, Reply& reply) {
        auto queue = dispatch::Queue::create("reply");
        network.postURL(url, foundation::Data{1, 2, 3}, queue, false,
                        [&reply, &network, queue](const std::shared_ptr<foundation::HTTPURLResponse>& response,
                                                  const std::optional<foundation::Data>&,
                                                  const foundation::ErrorPtr& error) {
                            reply.onQueue = queue->isCurrent();
                            reply.uploadInProgressSeen = network.hasUploadInProgress();
                            reply.status = response ? response->statusCode() : 0;
                            reply.error = error;
                            ++reply.calls;
                        });
    }

    std::optional<foundation::URL> url(const std::string& path) const {
        return foundation::URL::fromString(server.baseURL() + path);
    }

    vedtest::FakeHttpServer server;
};

TEST_F(DUROzozureTest, PostsTheBodyAndCompletesOnceOnTheGivenQueue) {
    server.route("POST", "/log", vedtest::FakeReply::withBody(204, "").delayedBy(0.2));
    DUROzozure network;
    Reply reply;
    post(network, url("/log"), reply);
    EXPECT_TRUE(network.hasUploadInProgress());
    ASSERT_TRUE(dispatch::waitUntilQuiescent(10));

    EXPECT_EQ(reply.calls, 1);
    EXPECT_EQ(reply.status, 204);
    EXPECT_FALSE(reply.error);
    EXPECT_TRUE(reply.onQueue);
    EXPECT_FALSE(reply.uploadInProgressSeen);  // already NO when the completion runs
    EXPECT_FALSE(network.hasUploadInProgress());
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/log");
    EXPECT_EQ(requests[0].body, std::string("\x01\x02\x03", 3));
}

TEST_F(DUROzozureTest, TransportFailuresAndMissingURLsCompleteWithAnError) {
    DUROzozure network;
    Reply refused, missing;
    post(network, foundation::URL::fromString("http://127.0.0.1:9/log"), refused);
    post(network, std::nullopt, missing);
    ASSERT_TRUE(dispatch::waitUntilQuiescent(10));
    for (Reply* reply : {&refused, &missing}) {
        EXPECT_EQ(reply->calls, 1);
        EXPECT_EQ(reply->status, 0);
        ASSERT_TRUE(reply->error);
        EXPECT_EQ(reply->error->domain, foundation::NSURLErrorDomain);
        EXPECT_TRUE(reply->onQueue);
    }
    EXPECT_FALSE(network.hasUploadInProgress());
}

struct CountingDelegate : utilities::DUROzozureReachabilityDelegate {
    void reachabilityDidChange() override { ++changes; }
    std::atomic<int> changes{0};
};

TEST_F(DUROzozureTest, ReachabilityDelegateHearsOfChangesFromAnyThread) {
    DUROzozure network;
    auto delegate = std::make_shared<CountingDelegate>();
    EXPECT_TRUE(network.isNetworkConnected());
    network.setReachabilityDelegate(delegate);
    std::thread([] { DUROzozureReachability::setReachable(false); }).join();
    EXPECT_FALSE(network.isNetworkConnected());
    DUROzozureReachability::setReachable(false);  // no change, no call
    EXPECT_EQ(delegate->changes, 1);
    network.setReachabilityDelegate({});
    DUROzozureReachability::setReachable(true);
    EXPECT_EQ(delegate->changes, 1);
    EXPECT_TRUE(network.isNetworkConnected());
}

}  // namespace
