/*
 * Wraps a FakeHttpServer so that its request observer does the timing while the route holds the
 * reply. onRequest() records a request, counts it as held, then blocks on one condition variable
 * until its delay has passed and no hold is on, or until stop() ends both waits. The counters, the
 * flags and the standing reply share one mutex, which the waits give up, so that more requests can
 * arrive meanwhile.
 */
#include "testing/FakeTopicServer.h"

#include <algorithm>
#include <chrono>

namespace vedtest {

std::optional<std::string> TopicRequest::field(const std::string& name) const {
    for (const auto& [fieldName, value] : form) {
        if (fieldName == name) return value;
    }
    return std::nullopt;
}

FakeTopicServer::FakeTopicServer() : reply_(FakeReply::withBody(200, std::string("token=") + kToken, "text/plain")) {
    server_.setRequestObserver([this](const RecordedRequest& recorded) {
        if (recorded.method == "POST" && recorded.path == kPath) onRequest(recorded);
    });
    setReply(reply_);
}

// mutex_ and stopped_ are destroyed before server_, so requests still waiting on them must be
// released first.
FakeTopicServer::~FakeTopicServer() { stop(); }

bool FakeTopicServer::start() {
    {
        dispatch::MutexLock lock(mutex_);
        stopping_ = false;
    }
    return server_.start();
}

void FakeTopicServer::stop() {
    {
        dispatch::MutexLock lock(mutex_);
        // Set before server_.stop(), so that waiting requests return instead of sitting out their
        // delay or hold.
        stopping_ = true;
    }
    stopped_.notify_all();
    server_.stop();
}

void FakeTopicServer::setReply(FakeReply reply) {
    dispatch::MutexLock lock(mutex_);
    reply_ = reply;
    // The delay is served by onRequest, so that a held request is counted until it is answered.
    reply.delaySeconds = 0;
    server_.route("POST", kPath, std::move(reply));
}

void FakeTopicServer::onRequest(const RecordedRequest& recorded) {
    double delay;
    {
        dispatch::MutexLock lock(mutex_);
        requests_.push_back({recorded, FakeRegisterServer::parseForm(recorded.body)});
        // The delay is fixed on arrival; a later setReply() does not change it for a request
        // already held.
        delay = reply_.delaySeconds;
        mostHeld_ = std::max(mostHeld_, ++held_);
    }
    if (delay > 0) waitUnlessStopped(delay);
    dispatch::MutexLock lock(mutex_);
    stopped_.wait(lock, [&]() REQUIRES(mutex_) { return !holding_ || stopping_; });
    --held_;
}

bool FakeTopicServer::waitUnlessStopped(double seconds) {
    dispatch::MutexLock lock(mutex_);
    return !stopped_.wait_for(lock, std::chrono::duration<double>(seconds),
                              [&]() REQUIRES(mutex_) { return stopping_; });
}

void FakeTopicServer::holdReplies() {
    dispatch::MutexLock lock(mutex_);
    holding_ = true;
}

void FakeTopicServer::releaseReplies() {
    {
        dispatch::MutexLock lock(mutex_);
        holding_ = false;
    }
    stopped_.notify_all();
}

size_t FakeTopicServer::heldCount() const {
    dispatch::MutexLock lock(mutex_);
    return held_;
}

size_t FakeTopicServer::requestCount() const {
    dispatch::MutexLock lock(mutex_);
    return requests_.size();
}

std::vector<TopicRequest> FakeTopicServer::requests() const {
    dispatch::MutexLock lock(mutex_);
    return requests_;
}

size_t FakeTopicServer::mostHeldAtOnce() const {
    dispatch::MutexLock lock(mutex_);
    return mostHeld_;
}

}  // namespace vedtest
