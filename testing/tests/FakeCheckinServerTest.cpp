/*
 * Drives the check-in fake over real HTTP: one reply built from credentials, then one of given
 * JSON, each followed by a POST. The bodies the fake kept are read back last, in order of arrival.
 */
#include <gtest/gtest.h>

#include <httplib.h>

#include "testing/FakeCheckinServer.h"

namespace {

using foundation::Value;
using vedtest::FakeCheckinServer;

TEST(FakeCheckinServerTest, AnswersCheckinsWithExactCredentialsAndRecordsParsedBodies) {
    FakeCheckinServer server;
    ASSERT_TRUE(server.start());
    EXPECT_EQ(server.checkinURL(), server.baseURL() + "/checkin");
    // The ID lies above 2^63-1 and the token is 2^53+1, so a signed integer or a double on the way
    // would change their digits.
    const uint64_t beyondSigned = 18'000'000'000'000'000'001ull;
    server.replyWithCredentials(beyondSigned, 9'007'199'254'740'993ull, 1'700'000'000'000);

    httplib::Client client(server.baseURL());
    auto reply = client.Post("/checkin", R"({"id":0})", "application/json");
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_NE(reply->body.find("\"android_id\":18000000000000000001"), std::string::npos) << reply->body;
    EXPECT_NE(reply->body.find("\"security_token\":9007199254740993"), std::string::npos) << reply->body;

    server.replyWithJSON(Value(foundation::Dictionary{{"stats_ok", Value(false)}}));
    auto second = client.Post("/checkin", "not json", "text/plain");
    ASSERT_TRUE(second);
    EXPECT_EQ(second->body, R"({"stats_ok":false})");

    auto bodies = server.requestBodies();
    ASSERT_EQ(bodies.size(), 2u);
    EXPECT_EQ(bodies[0], Value(foundation::Dictionary{{"id", Value(0)}}));
    // A body that does not parse is still recorded, as null, and so keeps its place.
    EXPECT_TRUE(bodies[1].isNull());
}

}  // namespace
