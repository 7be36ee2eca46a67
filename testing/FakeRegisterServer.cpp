/*
 * Serves a scripted token endpoint by keeping the next request's reply on the server's route ahead
 * of time. When a matching POST comes in, the observer set in the constructor runs onRequest(),
 * which records the request, moves the script on by one reply, and then blocks for that reply's
 * hold or delay. One mutex guards the script, the records and the flags, and one condition
 * variable wakes the waiting requests on a release or a stop.
 */
#include "testing/FakeRegisterServer.h"

#include <chrono>

#include "platform/foundation/Text.h"

namespace vedtest {

// A field sent as "name=" or as bare "name" gives an empty string, so only a field that was not
// sent gives nullopt.
std::optional<std::string> RegisterRequest::field(const std::string& name) const {
    for (const auto& [fieldName, value] : form) {
        if (fieldName == name) return value;
    }
    return std::nullopt;
}

std::vector<std::string> RegisterRequest::fieldNames() const {
    std::vector<std::string> names;
    for (const auto& field : form) names.push_back(field.first);
    return names;
}

FakeRegisterServer::FakeRegisterServer() {
    server_.setRequestObserver([this](const RecordedRequest& recorded) {
        if (recorded.method == "POST" && recorded.path == kPath) onRequest(recorded);
    });
    // The route gets its first reply here, so a request sent before any scripting is answered with
    // the default empty text.
    dispatch::MutexLock lock(mutex_);
    installNextReplyLocked();
}

// Members are destroyed in reverse order, so without this stop the mutex and script that
// onRequest() uses would go before server_.
FakeRegisterServer::~FakeRegisterServer() { stop(); }

bool FakeRegisterServer::start() {
    {
        // Only the stop flag is reset: the script, the recorded requests and an earlier release
        // carry over into a restart.
        dispatch::MutexLock lock(mutex_);
        stopping_ = false;
    }
    return server_.start();
}

void FakeRegisterServer::stop() {
    {
        dispatch::MutexLock lock(mutex_);
        stopping_ = true;
    }
    // Waiting requests are woken before the server is stopped, so that a held reply nobody
    // releases does not keep its request blocked in onRequest().
    stopped_.notify_all();
    server_.stop();
}

std::string FakeRegisterServer::linesBody(const FormFields& lines) {
    std::string body;
    for (const auto& [key, value] : lines) {
        if (!body.empty()) body += "\n";
        body += key + "=" + value;
    }
    return body;
}

FakeReply FakeRegisterServer::textReply(std::string body, double delaySeconds) {
    return FakeReply::withBody(200, std::move(body), "text/plain").delayedBy(delaySeconds);
}

// For example, "a=1&b&c=x=y" gives ("a", "1"), ("b", "") and ("c", "x=y"); an empty body gives no
// fields.
FormFields FakeRegisterServer::parseForm(const std::string& body) {
    FormFields fields;
    if (body.empty()) return fields;
    for (const auto& pair : foundation::componentsSeparatedByString(body, "&")) {
        size_t equals = pair.find('=');
        if (equals == std::string::npos) {
            fields.emplace_back(pair, "");
        } else {
            fields.emplace_back(pair.substr(0, equals), pair.substr(equals + 1));
        }
    }
    return fields;
}

void FakeRegisterServer::setStandingReply(FakeReply reply) {
    dispatch::MutexLock lock(mutex_);
    standing_ = std::move(reply);
    installNextReplyLocked();
}

void FakeRegisterServer::enqueueReply(FakeReply reply) {
    dispatch::MutexLock lock(mutex_);
    queued_.push_back(std::move(reply));
    installNextReplyLocked();
}

// Copies the queue's front without removing it; onRequest() pops it once a request has used it.
// Every change to the script must end here, or the route keeps an outdated reply.
void FakeRegisterServer::installNextReplyLocked() {
    // The hold and the delay are served by onRequest, so that the answer can be counted when it
    // goes out.
    FakeReply next = queued_.empty() ? standing_ : queued_.front();
    next.held = false;
    next.delaySeconds = 0;
    server_.route("POST", kPath, std::move(next));
}

void FakeRegisterServer::onRequest(const RecordedRequest& recorded) {
    bool held;
    double delay;
    {
        dispatch::MutexLock lock(mutex_);
        requests_.push_back({recorded, parseForm(recorded.body), answered_});
        // The route held the reply for this request: the queue's front, or the standing one.
        const FakeReply& reply = queued_.empty() ? standing_ : queued_.front();
        // Both values are copied out first, because `reply` refers into the queue and pop_front()
        // would leave it dangling.
        held = reply.held;
        delay = reply.delaySeconds;
        if (!queued_.empty()) queued_.pop_front();
        installNextReplyLocked();
    }
    // Reached with the mutex released, since waitToAnswer() takes it again. A wait ended by a stop
    // is not counted as answered.
    if (!waitToAnswer(held, delay)) return;
    dispatch::MutexLock lock(mutex_);
    ++answered_;
}

bool FakeRegisterServer::waitToAnswer(bool held, double delaySeconds) {
    dispatch::MutexLock lock(mutex_);
    if (held) stopped_.wait(lock, [&]() REQUIRES(mutex_) { return released_ || stopping_; });
    if (delaySeconds > 0) {
        // The delay starts only after the release, and a release does not shorten it: this
        // predicate looks at stopping_ alone, so after a stop during the hold it returns at once.
        stopped_.wait_for(lock, std::chrono::duration<double>(delaySeconds),
                          [&]() REQUIRES(mutex_) { return stopping_; });
    }
    return !stopping_;
}

void FakeRegisterServer::releaseHeldReplies() {
    {
        dispatch::MutexLock lock(mutex_);
        released_ = true;
    }
    stopped_.notify_all();
}

size_t FakeRegisterServer::requestCount() const {
    dispatch::MutexLock lock(mutex_);
    return requests_.size();
}

std::vector<RegisterRequest> FakeRegisterServer::requests() const {
    dispatch::MutexLock lock(mutex_);
    return requests_;
}

}  // namespace vedtest
