#pragma once
// vedtest::FakeCheckinServer: a loopback check-in endpoint for tests: POST "/checkin" on
// a FakeHttpServer, JSON in, JSON out.
//
// The reply is scripted: every check-in gets the current reply until it is changed
// (credentials, any JSON document, a raw body or status, a dropped connection), each
// optionally delayed by real seconds so that callers can pile up behind one request.
// Credentials are written as exact JSON integers (never through a double), so device
// IDs and secrets beyond the signed 64-bit range travel unchanged. The requests are
// recorded with their bodies parsed as JSON (null for a body that is not JSON).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/Value.h"
#include "testing/FakeHttpServer.h"

namespace vedtest {

class FakeCheckinServer {
public:
    static constexpr const char kPath[] = "/checkin";

    // A reply body with the credentials and the other fields a check-in server sends;
    // `timeMsec` is the check-in time in milliseconds since 1970.
    static foundation::Dictionary credentialsReply(uint64_t deviceID, uint64_t secretToken, int64_t timeMsec);

    bool start() { return server_.start(); }
    void stop() { server_.stop(); }
    std::string baseURL() const { return server_.baseURL(); }
    std::string checkinURL() const { return server_.baseURL() + kPath; }

    // The reply to every check-in from now on.
    void replyWithCredentials(uint64_t deviceID, uint64_t secretToken, int64_t timeMsec, double delaySeconds = 0);
    void replyWithJSON(const foundation::Value& body, double delaySeconds = 0);
    void reply(FakeReply reply) { server_.route("POST", kPath, std::move(reply)); }
    void releaseHeldReplies() { server_.releaseHeldReplies(); }

    size_t requestCount() const { return server_.requestCount(); }
    std::vector<RecordedRequest> requests() const { return server_.requests(); }
    // The bodies of the check-ins so far, parsed as JSON (null when not JSON).
    std::vector<foundation::Value> requestBodies() const;

private:
    FakeHttpServer server_;
};

}  // namespace vedtest
