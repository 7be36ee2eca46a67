/*
 * Runs the scripted HTTP fake against httplib clients and raw loopback connections. Routes are
 * scripted after the start, requests are sent, and the fake's own record is then compared with
 * what was sent. The later tests cover replies that break off or never come, a stop while clients
 * are still waiting, and the rule that a stopped fake is not started again.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include "platform/dispatch/ProgrammingCheck.h"
#include "testing/FakeHttpServer.h"
#include "testing/FakeServerSockets.h"
#include "testing/tests/LoopbackConnection.h"

namespace {

using vedtest::FakeHttpServer;
using vedtest::FakeReply;

TEST(FakeHttpServerTest, AnswersScriptedRoutesAndRecordsEveryRequest) {
    FakeHttpServer server;
    ASSERT_TRUE(server.start());
    EXPECT_EQ(server.baseURL(), "http://127.0.0.1:" + std::to_string(server.port()));
    // The same path is scripted twice: a route is chosen by method and path together, so the POST
    // gets 201 and the GET 500.
    server.route("POST", "/queue", FakeReply::withBody(201, R"({"ok":true})"));
    server.route("GET", "/queue", FakeReply::withBody(500, "no", "text/plain"));

    httplib::Client client("127.0.0.1", server.port());
    auto posted = client.Post("/queue?x=%2B1&y", {{"Authorization", "Bearer t"}}, "{\n}", "application/json");
    ASSERT_TRUE(posted);
    EXPECT_EQ(posted->status, 201);
    EXPECT_EQ(posted->body, R"({"ok":true})");
    EXPECT_EQ(posted->get_header_value("Content-Type"), "application/json");
    auto fetched = client.Get("/queue");
    ASSERT_TRUE(fetched);
    EXPECT_EQ(fetched->status, 500);
    // No route matches this PUT; it gets 404 but is recorded like the others.
    auto other = client.Put("/elsewhere", "", "text/plain");
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 404);

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/queue");
    // The query is kept apart from the path and as sent: "%2B" is not decoded and "y" stays
    // without a value.
    EXPECT_EQ(requests[0].query, "x=%2B1&y");
    EXPECT_EQ(requests[0].header("authorization"), "Bearer t");
    EXPECT_EQ(requests[0].headerCount("Content-Type"), 1u);
    // The record holds only headers the client sent, not the peer address httplib's server adds
    // among them.
    EXPECT_FALSE(requests[0].header("REMOTE_ADDR"));
    EXPECT_EQ(requests[0].body, "{\n}");
    // A request without "?" has no query at all, which differs from an empty one.
    EXPECT_FALSE(requests[1].query);
    EXPECT_EQ(requests[2].method, "PUT");
    server.clearRequests();
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(FakeHttpServerTest, DropsConnectionsAndStopReleasesHungRequests) {
    FakeHttpServer server;
    ASSERT_TRUE(server.start());
    server.route("GET", "/drop", FakeReply::droppedConnection());
    // Four of the ten body bytes go out before the connection drops, so the client has a status
    // but no whole reply and reports failure.
    server.route("GET", "/partial", FakeReply::droppedMidBody(200, "0123456789", 4));
    server.route("GET", "/hang", FakeReply::neverAnswering());

    httplib::Client client("127.0.0.1", server.port());
    EXPECT_FALSE(client.Get("/drop"));
    EXPECT_FALSE(client.Get("/partial"));

    std::thread hung([&] {
        httplib::Client hanging("127.0.0.1", server.port());
        EXPECT_FALSE(hanging.Get("/hang"));
    });
    while (server.requestCount() < 3) std::this_thread::yield();
    // A count of three means the hung request has arrived, after the two dropped ones. Stopping
    // sooner could refuse the connection instead of releasing a request in progress.
    server.stop();
    hung.join();
    EXPECT_FALSE(server.isRunning());
}

TEST(FakeHttpServerTest, AStopLetsGoOfClientsThatNeverSendTheirWholeRequest) {
    FakeHttpServer server;
    ASSERT_TRUE(server.start());
    vedtest::LoopbackConnection silent(server.port());
    // Five of the ten announced bytes are sent, so the server keeps waiting for the rest of the
    // body.
    vedtest::LoopbackConnection halfway(server.port(), "POST /queue HTTP/1.1\r\nContent-Length: 10\r\n\r\n01234");
    for (const auto* client : {&silent, &halfway}) {
        ASSERT_TRUE(client->connected());
        // The stop must meet connections the server has already taken up, so each is awaited by
        // its client port first.
        ASSERT_TRUE(
            vedtest::waitUntil([&] { return vedtest::servedConnection(server.port(), client->localPort()) >= 0; }));
    }
    EXPECT_TRUE(vedtest::stopsWithoutWaitingForSilentClients([&] { server.stop(); }));
    // Neither request was complete, so none was recorded.
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(FakeHttpServerDeathTest, AFakeStartsOnce) {
    if (!VED_PROGRAMMING_CHECKS_ENABLED) GTEST_SKIP() << "checks run only in debug and sanitizer builds";
    // This style runs the death test's child as a fresh process, rather than a bare fork of one
    // that may hold server threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    FakeHttpServer server;
    ASSERT_TRUE(server.start());
    EXPECT_TRUE(server.start()) << "a running fake answers that it runs";
    server.stop();
    EXPECT_DEATH((void)server.start(), "a FakeHttpServer starts once");
}

}  // namespace
