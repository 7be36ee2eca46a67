/*
 * Builds the fake check-in server's JSON replies and reads back the JSON bodies of the requests it
 * received.
 */
#include "testing/FakeCheckinServer.h"

using foundation::Array;
using foundation::Dictionary;
using foundation::Value;

namespace vedtest {

// The two ids vary by caller; the other fields, apart from the time, are fixed placeholders.
Dictionary FakeCheckinServer::credentialsReply(uint64_t deviceID, uint64_t secretToken, int64_t timeMsec) {
    return Dictionary{
        {"stats_ok", Value(true)},
        {"time_msec", Value(timeMsec)},
        {"android_id", Value(deviceID)},
        {"security_token", Value(secretToken)},
        {"digest", Value("fake-digest")},
        {"version_info", Value("fake-version-info")},
        {"device_data_version_info", Value("fake-device-data-version")},
        {"setting", Value(Array{Value(Dictionary{{"name", Value("gcm_check")}, {"value", Value("1")}})})},
    };
}

void FakeCheckinServer::replyWithCredentials(uint64_t deviceID, uint64_t secretToken, int64_t timeMsec,
                                             double delaySeconds) {
    replyWithJSON(Value(credentialsReply(deviceID, secretToken, timeMsec)), delaySeconds);
}

void FakeCheckinServer::replyWithJSON(const Value& body, double delaySeconds) {
    // A value that cannot be written as JSON is sent as an empty body, still with status 200.
    reply(FakeReply::withBody(200, body.toJSON().value_or("")).delayedBy(delaySeconds));
}

std::vector<Value> FakeCheckinServer::requestBodies() const {
    std::vector<Value> bodies;
    for (const auto& request : server_.requests()) {
        // A body that is not JSON becomes a default Value instead of being skipped, so index n
        // here matches request n of the server.
        bodies.push_back(Value::fromJSON(request.body).value_or(Value()));
    }
    return bodies;
}

}  // namespace vedtest
