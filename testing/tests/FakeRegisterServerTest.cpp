/*
 * Exercises the register fake, which answers form posts with lines of name=value text. The first
 * test sends requests one after another and checks the replies' order and the parsed forms. The
 * second makes two requests overlap by holding back the first answer, and uses the count of
 * answers given before each arrival to tell overlap from sequence.
 */
#include <gtest/gtest.h>

#include <future>

#include <httplib.h>

#include "testing/FakeRegisterServer.h"
#include "testing/Patience.h"

namespace {

using vedtest::FakeRegisterServer;
using vedtest::FormFields;

TEST(FakeRegisterServerTest, AnswersQueuedRepliesInOrderThenTheStandingOneAndRecordsForms) {
    FakeRegisterServer server;
    ASSERT_TRUE(server.start());
    EXPECT_EQ(server.registerURL(), server.baseURL() + "/register");
    // The standing reply is set first yet comes last: both queued replies are used up before it.
    server.replyWithLines({{"token", "standing"}});
    server.enqueueLines({{"Error", "PHONE_REGISTRATION_ERROR"}});
    // A value may itself hold "="; the lines are joined by a newline, with none after the last.
    server.enqueueLines({{"token", "abc=def"}, {"info", "x"}});

    httplib::Client client(server.baseURL());
    std::vector<std::string> bodies;
    // The three forms cover a value with "=", a name alone and an empty body.
    for (const char* form : {"sender=1&a=b=c&flag", "", "x=1"}) {
        auto reply = client.Post("/register", form, "application/x-www-form-urlencoded");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, 200);
        bodies.push_back(reply->body);
    }
    EXPECT_EQ(bodies,
              (std::vector<std::string>{"Error=PHONE_REGISTRATION_ERROR", "token=abc=def\ninfo=x", "token=standing"}));

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    // Split at "&" and the first "=", nothing decoded; a field without "=" has an empty value.
    EXPECT_EQ(requests[0].form, (FormFields{{"sender", "1"}, {"a", "b=c"}, {"flag", ""}}));
    EXPECT_EQ(requests[0].field("a"), "b=c");
    EXPECT_FALSE(requests[0].hasField("X-scope"));
    EXPECT_TRUE(requests[1].form.empty());
    EXPECT_EQ(requests[2].fieldNames(), (std::vector<std::string>{"x"}));
    // Each request came after the answer to the one before it.
    EXPECT_EQ(requests[0].answeredBeforeArrival, 0u);
    // The third request arrived after two answers, the first after none.
    EXPECT_EQ(requests[2].answeredBeforeArrival, 2u);
}

TEST(FakeRegisterServerTest, ARequestThatOverlapsADelayedAnswerSeesItUnanswered) {
    FakeRegisterServer server;
    ASSERT_TRUE(server.start());
    server.enqueueReply(FakeRegisterServer::textReply("token=held").heldUntilReleased());
    server.enqueueLines({{"token", "fast"}});

    auto post = [&] {
        httplib::Client client(server.baseURL());
        // Bounds the wait for the held answer, so that one never released ends as "no reply".
        client.set_read_timeout(std::chrono::duration<double>(vedtest::kHangSeconds));
        auto reply = client.Post("/register", "x=1", "text/plain");
        return reply ? reply->body : std::string("no reply");
    };
    // The async policy puts the post on its own thread at once; a deferred one would not start
    // before get().
    auto held = std::async(std::launch::async, post);
    // The first request must be recorded before the second is sent, or the second could take the
    // held reply.
    ASSERT_TRUE(vedtest::waitUntil([&] { return server.requestCount() == 1; }));
    EXPECT_EQ(post(), "token=fast");
    // The second request has been answered: only now may the first answer go out.
    server.releaseHeldReplies();
    EXPECT_EQ(held.get(), "token=held");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    // It was second to arrive, yet no answer had gone out: the first was still held.
    EXPECT_EQ(requests[1].answeredBeforeArrival, 0u);
}

}  // namespace
