#pragma once
// vedtest::FakeAppServers: the verification app's three servers (call manager, central
// service, bank) and the push service's delivery side, on loopback ports, for tests and
// the fake-app-servers tool. Nothing it does reaches past loopback.
//
// Each server answers JSON on its own port with the paths and methods the app uses:
//   bank             POST /customer                               register a customer
//   central service  GET  /customer/attestation                   send an attestation push
//                    PUT  /notification/response/attestation      the customer's answer
//                    PUT  /notification/response/callback
//   call manager     POST /queue                                  fraud notification push
//                    POST /call/outbound, PUT /notification, PUT /status, POST /login
// Anything else, also a path sent to the wrong server, gets 404 {"error": ...}.
//
// What makes a round work:
// - "/customer" takes a JSON object with "phone_number", "device_token" and a
//   "verification_code" equal to the first six hexadecimal digits of the phone number's
//   MD5 digest in upper case (else 400), and keeps the customer by phone number (a later
//   registration replaces the earlier one).
// - "/customer/attestation" (query "type" SSN, DOB or Address and "phone_number") sends
//   the registered device a push {"type": "attestation-ssn" | "-dob" | "-address",
//   "id": "push-<n>", "aps": {"alert": {"title", "body"}}} whose body ends in the word
//   SSN, DOB or Address; 404 for a phone number nobody registered, 400 for another type.
// - "/queue" sends each listed customer ("customers": [{"phone_number"}]) that is
//   registered a push {"type": "schedule-call", "id", "callback_minutes": as given,
//   "aps": {"alert": {"title", "body"}: as given}}; 404 when it reached nobody.
// - The customer's answers (the two "/notification/response/..." paths) take any JSON
//   object and answer 200.
// - The requests the app sends with the agent's token (attestation, "/queue" and the
//   other call-manager paths) need an "Authorization" of the form "Bearer <token>": 401
//   otherwise.
// A push that no connected device takes is still answered 200 (the push service accepted
// it); the log says so. Every request and push is recorded; readers are safe from any
// thread.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/Value.h"

namespace vedtest {

struct FakeAppServerPorts {  // 0: an ephemeral port
    int callManager = 0;
    int centralService = 0;
    int bank = 0;
    int pushGateway = 0;
};

class FakeAppServers {
public:
    enum class Role { CallManager, CentralService, Bank };

    struct Request {
        Role role;
        std::string method;  // upper case, as sent
        std::string path;
        std::map<std::string, std::string> query;  // decoded
        std::optional<std::string> authorization;
        std::optional<foundation::Value> body;  // the parsed JSON body, when it is JSON
        int status = 0;                         // what it was answered
    };

    struct Push {
        std::string deviceToken;
        foundation::Dictionary payload;
        bool delivered = false;  // a connected device took it
    };

    FakeAppServers();
    ~FakeAppServers();
    FakeAppServers(const FakeAppServers&) = delete;
    FakeAppServers& operator=(const FakeAppServers&) = delete;

    // Starts the three servers and the push gateway; false (and nothing left running, and
    // `failure` told the port and the reason) when one of them cannot listen: a port that
    // another socket listens on is never shared. Pushes are sent `pushDelaySeconds` after the request
    // that causes them (at once, before its reply, when 0), as a push service takes its
    // time; pushes still waiting when the servers stop are dropped.
    bool start(FakeAppServerPorts ports = {}, double pushDelaySeconds = 0, std::string* failure = nullptr);
    void stop();

    // From holdPushes() on, pushes wait (after their delay) until releasePushes() lets them go and
    // holds no more: for a test that must see a push arrive only after a step of its own.
    void holdPushes();
    void releasePushes();

    std::string callManagerURL() const;  // "http://127.0.0.1:<port>", no trailing "/"
    std::string centralServiceURL() const;
    std::string bankURL() const;
    std::string pushGatewayAddress() const;  // "127.0.0.1:<port>"

    std::vector<Request> requests() const;
    std::vector<Push> pushes() const;
    // The device token registered for the phone number, if any.
    std::optional<std::string> deviceTokenFor(const std::string& phoneNumber) const;
    // The tokens of the devices connected to the push gateway.
    std::vector<std::string> connectedDevices() const;

    // Told one line for each request answered and each push sent (on a server thread).
    void setLog(std::function<void(const std::string& line)> log);

    static const char* roleName(Role role);  // "call-manager", "central-service", "bank"

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace vedtest
