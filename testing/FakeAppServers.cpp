/*
 * Runs three small HTTP servers on loopback and turns requests to them into pushes through a
 * gateway. route wraps a handler so that the body is parsed, a bearer token is demanded where
 * needed, and answer records the request before its reply leaves. Handlers that push go through
 * pushTo, which either sends on the request's own thread or queues for the pushSender thread.
 * Server threads, the sender and the test share one State, whose mutex is released before send,
 * the gateway or the log is called. start must return before the URLs mean anything, and stop
 * joins the threads.
 */
#include "testing/FakeAppServers.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <thread>

#include <httplib.h>

#include "platform/dispatch/Mutex.h"
#include "platform/foundation/Digest.h"
#include "testing/FakeServerSockets.h"
#include "testing/Patience.h"
#include "testing/PushGateway.h"

namespace vedtest {
namespace {

using foundation::Dictionary;
using foundation::Value;

struct Reply {
    int status;
    Dictionary body;
};

Reply error(int status, std::string message) { return {status, {{"error", Value(std::move(message))}}}; }

// A value of another type counts as missing: {"phone_number": 5} reads as the fallback, so the
// handlers need one check for both cases.
std::string textOr(const Dictionary& dictionary, std::string_view key, std::string fallback = {}) {
    auto it = dictionary.find(key);
    return it != dictionary.end() && it->second.isString() ? *it->second.string() : fallback;
}

std::string uppercased(std::string text) {
    // toupper is undefined for negative values, which a plain char above 127 can be, hence the
    // unsigned char.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::toupper(c)); });
    return text;
}

// The code the app derives from the phone number: the first six hexadecimal digits of its
// MD5 digest, in upper case.
std::string verificationCodeFor(const std::string& phoneNumber) {
    // registerCustomer compares this exactly, so for a digest that starts "a1b2c3d4" only "A1B2C3"
    // is accepted, not "a1b2c3".
    return uppercased(foundation::hexDigest(foundation::DigestAlgorithm::MD5, phoneNumber).substr(0, 6));
}

struct Attestation {
    const char* pushType;
    const char* body;
};

// The match is exact: "ssn" or an empty type gives nullopt, which sendAttestation answers with
// 400.
std::optional<Attestation> attestationFor(const std::string& type) {
    if (type == "SSN") return Attestation{"attestation-ssn", "Please confirm the last 4 digits of your SSN"};
    if (type == "DOB") return Attestation{"attestation-dob", "Please confirm your DOB"};
    if (type == "Address") return Attestation{"attestation-address", "Please confirm the city of your Address"};
    return std::nullopt;
}

Dictionary alert(std::string title, std::string body) {
    return {{"alert", Value(Dictionary{{"title", Value(std::move(title))}, {"body", Value(std::move(body))}})}};
}

// An absent body and one that does not parse both come back as nullopt, so the handlers and the
// recorded request do not tell them apart.
std::optional<Value> jsonBody(const httplib::Request& request) {
    if (request.body.empty()) return std::nullopt;
    return Value::fromJSON(request.body);
}

bool hasBearerToken(const httplib::Request& request) {
    std::string authorization = request.get_header_value("Authorization");
    // "Bearer " is 7 characters long, so the size check demands at least one more: "Bearer x"
    // passes with 8. The token's value is not compared with anything.
    return authorization.starts_with("Bearer ") && authorization.size() > 7;
}

}  // namespace

struct FakeAppServers::State {
    using Handler = Reply (State::*)(const httplib::Request&, const std::optional<Value>& body);

    // These arrays are indexed by int(role): call manager 0, central service 1, bank 2. The wanted
    // ports in start are listed in that same order, so a change to Role must be made there too.
    httplib::Server servers[3];  // by Role
    std::thread threads[3];
    // Set by a server's thread once its listen call returns, so that start stops waiting for a
    // server that gave up.
    std::atomic<bool> listenEnded[3] = {false, false, false};
    int ports[3] = {0, 0, 0};
    PushGateway gateway;

    // Pushes wait here for their time when a delay is set (sent at once otherwise).
    struct PendingPush {
        std::chrono::steady_clock::time_point due;
        std::string deviceToken;
        Dictionary payload;
    };
    // Joinable from start until stop, which is how stop knows whether there is a sender to end.
    std::thread pushSender;

    mutable dispatch::Mutex mutex;
    double pushDelaySeconds GUARDED_BY(mutex) = 0;
    bool pushesHeld GUARDED_BY(mutex) = false;
    // In order of due time without sorting: start alone sets the delay, and pushTo reads the clock
    // under the mutex, so a later entry is not due before an earlier one. The sender relies on
    // this when it looks at the front alone.
    std::deque<PendingPush> pendingPushes GUARDED_BY(mutex);
    // The _any variant is needed because the sender waits with a dispatch::MutexLock, not a
    // std::unique_lock<std::mutex>.
    std::condition_variable_any pushDue;
    bool stopping GUARDED_BY(mutex) = false;
    std::vector<Request> requests GUARDED_BY(mutex);
    std::vector<Push> pushes GUARDED_BY(mutex);
    std::map<std::string, std::string> customers GUARDED_BY(mutex);  // phone number → device token
    // Not reset by start or stop, so push ids stay unique for the life of the object.
    int pushCount GUARDED_BY(mutex) = 0;
    std::function<void(const std::string&)> log GUARDED_BY(mutex);

    void route(Role role, const char* method, const char* path, Handler handler, bool needsToken);
    void answerAnythingElse(Role role);
    void answer(Role role, const httplib::Request& request, std::optional<Value> body, const Reply& reply,
                httplib::Response& response) EXCLUDES(mutex);
    void say(const std::string& line) EXCLUDES(mutex);
    // Sends a push to the customer's device; false when nobody registered the number.
    bool pushTo(const std::string& phoneNumber, Dictionary payload) EXCLUDES(mutex);
    void send(const std::string& deviceToken, Dictionary payload) EXCLUDES(mutex);
    void sendPushesWhenDue() EXCLUDES(mutex);

    Reply registerCustomer(const httplib::Request&, const std::optional<Value>& body);
    Reply sendAttestation(const httplib::Request&, const std::optional<Value>& body);
    Reply sendFraudNotification(const httplib::Request&, const std::optional<Value>& body);
    Reply takeAnswer(const httplib::Request&, const std::optional<Value>& body);
    Reply acknowledge(const httplib::Request&, const std::optional<Value>& body);
};

void FakeAppServers::State::say(const std::string& line) {
    std::function<void(const std::string&)> sink;
    {
        // The sink is copied under the lock and called after it, so a log function may itself call
        // requests(), pushes() or setLog() without blocking on this mutex.
        dispatch::MutexLock lock(mutex);
        sink = log;
    }
    if (sink) sink(line);
}

void FakeAppServers::State::answer(Role role, const httplib::Request& request, std::optional<Value> body,
                                   const Reply& reply, httplib::Response& response) {
    Request recorded{role, request.method, request.path, {}, std::nullopt, std::move(body), reply.status};
    // For a parameter given twice, the recorded query keeps the last value, since the map holds
    // one per name.
    for (const auto& [name, value] : request.params) recorded.query[name] = value;
    if (request.has_header("Authorization")) recorded.authorization = request.get_header_value("Authorization");
    {
        // Recorded before the reply is filled in, so a client that has its answer can already find
        // the request in requests().
        dispatch::MutexLock lock(mutex);
        requests.push_back(std::move(recorded));
    }
    response.status = reply.status;
    response.set_content(Value(reply.body).toJSON().value_or("{}"), "application/json");
    say(std::string(roleName(role)) + " " + request.method + " " + request.path + " -> " +
        std::to_string(reply.status));
}

void FakeAppServers::State::route(Role role, const char* method, const char* path, Handler handler, bool needsToken) {
    auto serve = [this, role, handler, needsToken](const httplib::Request& request, httplib::Response& response) {
        // Parsed before the token check so that a request refused with 401 is still recorded with
        // its body.
        std::optional<Value> body = jsonBody(request);
        // The check comes before the handler, so a request without a token causes no push and no
        // registration.
        Reply reply = needsToken && !hasBearerToken(request) ? error(401, "missing bearer token")
                                                             : (this->*handler)(request, body);
        answer(role, request, std::move(body), reply, response);
    };
    auto& server = servers[int(role)];
    std::string pattern = path;
    // Any method other than GET and POST is registered as PUT; another method needs a branch of
    // its own here.
    if (std::string_view(method) == "GET")
        server.Get(pattern, serve);
    else if (std::string_view(method) == "POST")
        server.Post(pattern, serve);
    else
        server.Put(pattern, serve);
}

// Must be called after the role's routes: httplib tries patterns in the order they were added, and
// ".*" would hide those added later. A known path with the wrong method, such as GET /queue, also
// ends here.
void FakeAppServers::State::answerAnythingElse(Role role) {
    auto notFound = [this, role](const httplib::Request& request, httplib::Response& response) {
        answer(role, request, jsonBody(request),
               error(404, "no such path on the " + std::string(roleName(role)) + " server"), response);
    };
    servers[int(role)]
        .Get(".*", notFound)
        .Post(".*", notFound)
        .Put(".*", notFound)
        .Patch(".*", notFound)
        .Delete(".*", notFound)
        .Options(".*", notFound);
}

bool FakeAppServers::State::pushTo(const std::string& phoneNumber, Dictionary payload) {
    dispatch::MutexLock lock(mutex);
    auto it = customers.find(phoneNumber);
    if (it == customers.end()) return false;
    // Numbered only once the customer is found, so a push to an unknown number uses up no id.
    payload["id"] = Value("push-" + std::to_string(++pushCount));
    if (pushDelaySeconds <= 0 && !pushesHeld) {
        // The token is copied while the lock is held, because a new registration may replace it in
        // the map. The lock must go before send, which takes the same mutex.
        std::string token = it->second;
        lock.unlock();
        send(token, std::move(payload));
        return true;
    }
    auto delay = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(pushDelaySeconds));
    // With pushes held and no delay the entry is due at once and waits only for releasePushes.
    // With a delay of 0.25 it is due 250 ms from now, held or not.
    pendingPushes.push_back({std::chrono::steady_clock::now() + delay, it->second, std::move(payload)});
    pushDue.notify_all();
    return true;
}

void FakeAppServers::State::send(const std::string& deviceToken, Dictionary payload) {
    // Called without the mutex, so a slow delivery does not block the servers or the readers. The
    // type is read next because the payload is moved into the record afterwards.
    bool delivered = gateway.push(deviceToken, payload);
    std::string type = textOr(payload, "type");
    {
        dispatch::MutexLock lock(mutex);
        pushes.push_back({deviceToken, std::move(payload), delivered});
    }
    say("push " + type + (delivered ? " delivered" : " not delivered: no device connected with its token"));
}

// Each pass checks the state afresh, so a spurious wakeup, a hold begun during a wait or a stop is
// handled by the same tests.
void FakeAppServers::State::sendPushesWhenDue() {
    dispatch::MutexLock lock(mutex);
    for (;;) {
        if (stopping) return;
        if (pendingPushes.empty() || pushesHeld) {
            pushDue.wait(lock);
            continue;
        }
        // A copy, not a reference: the wait releases the mutex, and stop may clear the queue
        // meanwhile.
        auto due = pendingPushes.front().due;
        if (std::chrono::steady_clock::now() < due) {
            pushDue.wait_until(lock, due);
            continue;
        }
        // Taken off the queue before the lock is dropped, so stop can clear the queue while this
        // push is being sent. That push still completes, since stop joins this thread.
        PendingPush push = std::move(pendingPushes.front());
        pendingPushes.pop_front();
        lock.unlock();
        send(push.deviceToken, std::move(push.payload));
        lock.lock();
    }
}

Reply FakeAppServers::State::registerCustomer(const httplib::Request&, const std::optional<Value>& body) {
    const Dictionary* fields = body ? body->dictionary() : nullptr;
    if (!fields) return error(400, "the body is not a JSON object");
    std::string phoneNumber = textOr(*fields, "phone_number");
    std::string deviceToken = textOr(*fields, "device_token");
    if (phoneNumber.empty()) return error(400, "no phone_number");
    if (deviceToken.empty()) return error(400, "no device_token");
    if (textOr(*fields, "verification_code") != verificationCodeFor(phoneNumber))
        return error(400, "verification_code does not match the phone number");
    // Locked only after validation; a refused registration leaves an earlier one for the same
    // number as it was.
    dispatch::MutexLock lock(mutex);
    customers[phoneNumber] = deviceToken;
    return {200, {{"status", Value("registered")}, {"phone_number", Value(phoneNumber)}}};
}

Reply FakeAppServers::State::sendAttestation(const httplib::Request& request, const std::optional<Value>&) {
    // The type is checked before the phone number, so a request wrong in both gets 400, not 404.
    auto attestation = attestationFor(request.get_param_value("type"));
    if (!attestation) return error(400, "type must be SSN, DOB or Address");
    Dictionary push{{"type", Value(attestation->pushType)}, {"aps", Value(alert("Tolva Bank", attestation->body))}};
    if (!pushTo(request.get_param_value("phone_number"), std::move(push)))
        return error(404, "no customer registered with this phone number");
    return {200, {{"status", Value("sent")}}};
}

Reply FakeAppServers::State::sendFraudNotification(const httplib::Request&, const std::optional<Value>& body) {
    const Dictionary* fields = body ? body->dictionary() : nullptr;
    // fields is non-null only when body holds an object, which makes the later uses of body valid
    // as well.
    const Value* customerList = fields ? body->find("customers") : nullptr;
    if (!customerList || !customerList->isArray()) return error(400, "no customers");
    const Value* minutes = body->find("callback_minutes");
    int reached = 0;
    for (const Value& customer : *customerList->array()) {
        const Dictionary* entry = customer.dictionary();
        if (!entry) continue;
        // Built anew for each customer because pushTo takes the payload over and adds its own id.
        // Without callback_minutes the push carries an empty array.
        Dictionary push{{"type", Value("schedule-call")},
                        {"callback_minutes", minutes ? *minutes : Value(foundation::Array{})},
                        {"aps", Value(alert(textOr(*fields, "title"), textOr(*fields, "body")))}};
        // Counts pushes accepted, not distinct customers or deliveries: two registered numbers and
        // one unknown give 2, and a number listed twice counts twice.
        reached += pushTo(textOr(*entry, "phone_number"), std::move(push)) ? 1 : 0;
    }
    if (reached == 0) return error(404, "no listed customer is registered");
    return {200, {{"status", Value("queued")}, {"notified", Value(reached)}}};
}

Reply FakeAppServers::State::takeAnswer(const httplib::Request&, const std::optional<Value>& body) {
    if (!body || !body->isDictionary()) return error(400, "the body is not a JSON object");
    return {200, {{"status", Value("received")}}};
}

// Ignores the body altogether, so an empty or malformed one also gets 200, unlike in takeAnswer.
Reply FakeAppServers::State::acknowledge(const httplib::Request&, const std::optional<Value>&) {
    return {200, {{"status", Value("ok")}}};
}

// Routes are set up once here, not in start. They point into State, which owns the servers and so
// lives as long as they do.
FakeAppServers::FakeAppServers() : state_(std::make_shared<State>()) {
    State& s = *state_;
    s.route(Role::Bank, "POST", "/customer", &State::registerCustomer, false);
    s.route(Role::CentralService, "GET", "/customer/attestation", &State::sendAttestation, true);
    s.route(Role::CentralService, "PUT", "/notification/response/attestation", &State::takeAnswer, false);
    s.route(Role::CentralService, "PUT", "/notification/response/callback", &State::takeAnswer, false);
    s.route(Role::CallManager, "POST", "/queue", &State::sendFraudNotification, true);
    s.route(Role::CallManager, "POST", "/call/outbound", &State::acknowledge, true);
    s.route(Role::CallManager, "PUT", "/notification", &State::acknowledge, true);
    s.route(Role::CallManager, "PUT", "/status", &State::acknowledge, true);
    s.route(Role::CallManager, "POST", "/login", &State::acknowledge, true);
    for (Role role : {Role::CallManager, Role::CentralService, Role::Bank}) {
        s.answerAnythingElse(role);
        setUpFakeServerSockets(s.servers[int(role)]);
    }
}

// A std::thread destroyed while joinable ends the process, so the threads must be joined before
// State goes.
FakeAppServers::~FakeAppServers() { stop(); }

bool FakeAppServers::start(FakeAppServerPorts ports, double pushDelaySeconds, std::string* failure) {
    std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up mid-reply must not end the process
    State& s = *state_;
    {
        dispatch::MutexLock lock(s.mutex);
        s.pushDelaySeconds = pushDelaySeconds;
        s.stopping = false;
    }
    // Started before any server listens, so a delayed push from the first request already has its
    // sender. The failure paths below end it through stop.
    s.pushSender = std::thread([&s] { s.sendPushesWhenDue(); });
    // Read right after the failed bind, before anything else can change errno.
    auto cannotListen = [this, failure](int port) {
        const std::string reason = errno ? std::strerror(errno) : "no reason given";
        if (failure) *failure = "cannot listen on 127.0.0.1:" + std::to_string(port) + ": " + reason;
        stop();
        return false;
    };
    int wanted[3] = {ports.callManager, ports.centralService, ports.bank};
    for (int role = 0; role < 3; ++role) {
        auto& server = s.servers[role];
        // Cleared so that a reason left by an earlier call is not reported for this bind.
        errno = 0;
        // Port 0 asks for any free port and stores the one chosen. A fixed port is stored as
        // itself, or as -1 when the bind fails.
        s.ports[role] = wanted[role] ? (server.bind_to_port("127.0.0.1", wanted[role]) ? wanted[role] : -1)
                                     : server.bind_to_any_port("127.0.0.1");
        if (s.ports[role] <= 0) return cannotListen(wanted[role]);
        s.threads[role] = std::thread([&server, &ended = s.listenEnded[role]] {
            server.listen_after_bind();
            ended = true;
        });
        // httplib has no readiness wait, and its stop does nothing to an accept loop that has not
        // begun (the loop would then run on, and stop() would wait for it for ever): poll until
        // this one runs, or has given up, before anything else can fail. A loaded machine may
        // take long to start the thread; only a hang takes longer than the bound.
        (void)waitUntil([&] { return server.is_running() || s.listenEnded[role]; });
        if (!server.is_running()) {
            if (failure) *failure = "the server on 127.0.0.1:" + std::to_string(s.ports[role]) + " did not start";
            stop();
            return false;
        }
    }
    errno = 0;
    if (!s.gateway.start(ports.pushGateway)) return cannotListen(ports.pushGateway);
    return true;
}

// May be called twice or after a start that failed halfway: parts whose thread is not joinable are
// skipped. The sender ends first, so the gateway is still up for a push in progress.
void FakeAppServers::stop() {
    State& s = *state_;
    if (s.pushSender.joinable()) {
        {
            dispatch::MutexLock lock(s.mutex);
            s.stopping = true;
            s.pendingPushes.clear();
        }
        s.pushDue.notify_all();
        s.pushSender.join();
    }
    for (int role = 0; role < 3; ++role) {
        if (!s.threads[role].joinable()) continue;
        // The accept loop is told to stop before its connections are dealt with, and the join
        // comes last because it waits for listen_after_bind to return.
        s.servers[role].stop();
        stopReadingConnectionsServedOn(s.ports[role]);
        s.threads[role].join();
    }
    s.gateway.stop();
}

// Needs no notify, as the sender looks at the flag before it takes the next push. One already
// taken off the queue still goes out.
void FakeAppServers::holdPushes() {
    dispatch::MutexLock lock(state_->mutex);
    state_->pushesHeld = true;
}

void FakeAppServers::releasePushes() {
    {
        dispatch::MutexLock lock(state_->mutex);
        state_->pushesHeld = false;
    }
    state_->pushDue.notify_all();
}

std::string FakeAppServers::callManagerURL() const {
    // start writes the ports without the mutex, so read the URLs after it has returned; before
    // that the port reads 0.
    return "http://127.0.0.1:" + std::to_string(state_->ports[int(Role::CallManager)]);
}

std::string FakeAppServers::centralServiceURL() const {
    return "http://127.0.0.1:" + std::to_string(state_->ports[int(Role::CentralService)]);
}

std::string FakeAppServers::bankURL() const {
    return "http://127.0.0.1:" + std::to_string(state_->ports[int(Role::Bank)]);
}

std::string FakeAppServers::pushGatewayAddress() const { return state_->gateway.address(); }

std::vector<FakeAppServers::Request> FakeAppServers::requests() const {
    dispatch::MutexLock lock(state_->mutex);
    return state_->requests;
}

std::vector<FakeAppServers::Push> FakeAppServers::pushes() const {
    dispatch::MutexLock lock(state_->mutex);
    return state_->pushes;
}

std::optional<std::string> FakeAppServers::deviceTokenFor(const std::string& phoneNumber) const {
    dispatch::MutexLock lock(state_->mutex);
    auto it = state_->customers.find(phoneNumber);
    if (it == state_->customers.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> FakeAppServers::connectedDevices() const { return state_->gateway.registeredTokens(); }

// An empty function turns logging off. A line in progress may still reach the old function,
// because say works on a copy, so what that function uses must outlive the call.
void FakeAppServers::setLog(std::function<void(const std::string&)> log) {
    dispatch::MutexLock lock(state_->mutex);
    state_->log = std::move(log);
}

const char* FakeAppServers::roleName(Role role) {
    switch (role) {
        case Role::CallManager: return "call-manager";
        case Role::CentralService: return "central-service";
        case Role::Bank: return "bank";
    }
    return "";
}

}  // namespace vedtest
