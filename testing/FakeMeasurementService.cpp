/*
 * Plays two endpoints of a measurement service on top of FakeHttpServer. The constructor installs
 * respond() as the server's responder, and since it gives a reply to every request, the server's
 * own routes stay unused. respond() sorts a request by method and path, takes the endpoint's next
 * reply and records the parsed request under one lock, then wakes waiting tests and calls the
 * observer. Delays, holds and drops in the chosen reply are carried out afterwards by
 * FakeHttpServer.
 */
#include "testing/FakeMeasurementService.h"

#include <chrono>

#include "platform/foundation/CharacterSet.h"
#include "platform/foundation/Text.h"

namespace vedtest {
namespace {

// Text that cannot be decoded is kept as it was sent, so a test still sees it.
std::string decoded(const std::string& text) { return foundation::percentDecode(text).value_or(text); }

// Splitting comes before decoding, so an escaped separator stays inside its value:
// "a=1%262&b&c=x=y" gives ("a", "1&2"), ("b", "") and ("c", "x=y"). Order and duplicates are kept.
std::vector<std::pair<std::string, std::string>> queryPairs(const std::optional<std::string>& query) {
    std::vector<std::pair<std::string, std::string>> pairs;
    if (!query || query->empty()) return pairs;
    for (const auto& pair : foundation::componentsSeparatedByString(*query, "&")) {
        const size_t equals = pair.find('=');
        if (equals == std::string::npos) {
            pairs.emplace_back(decoded(pair), "");
        } else {
            pairs.emplace_back(decoded(pair.substr(0, equals)), decoded(pair.substr(equals + 1)));
        }
    }
    return pairs;
}

}  // namespace

std::optional<std::string> MeasurementRequest::queryValue(const std::string& name) const {
    for (const auto& [key, value] : query) {
        if (key == name) return value;
    }
    return std::nullopt;
}

std::vector<std::string> MeasurementRequest::queryNames() const {
    std::vector<std::string> names;
    for (const auto& pair : query) names.push_back(pair.first);
    return names;
}

// Consumes a queued reply but only copies the standing one. Both endpoints are guarded by mutex_,
// so the caller must hold it.
FakeReply FakeMeasurementService::Endpoint::next() {
    if (queued.empty()) return standing;
    FakeReply reply = std::move(queued.front());
    queued.pop_front();
    return reply;
}

FakeMeasurementService::FakeMeasurementService() {
    config_.standing = statusReply(404);
    upload_.standing = statusReply(204);
    server_.setResponder([this](const RecordedRequest& recorded) { return respond(recorded); });
}

// The stop has to come first: server_ is declared before the mutex, the lists and the observer, so
// it is destroyed after them, and a handler still running would use members already gone.
FakeMeasurementService::~FakeMeasurementService() { stop(); }

bool FakeMeasurementService::start() { return server_.start(); }

void FakeMeasurementService::stop() { server_.stop(); }

FakeReply FakeMeasurementService::configReply(std::string body, const std::string& lastModified) {
    FakeReply reply = FakeReply::withBody(200, std::move(body), "application/x-protobuf");
    if (!lastModified.empty()) reply.headers.emplace_back("Last-Modified", lastModified);
    return reply;
}

FakeReply FakeMeasurementService::statusReply(int status) { return FakeReply::withBody(status, "", ""); }

// Requests that match neither endpoint return early with 404: they take no queued reply, are not
// recorded here and do not reach the observer.
std::optional<FakeReply> FakeMeasurementService::respond(const RecordedRequest& recorded) {
    MeasurementRequest request;
    request.request = recorded;
    const std::string prefix = kConfigPathPrefix;
    // The path must be longer than the prefix, so "/config/app/" without an ID gets 404. For
    // "/config/app/1%3A2" the app ID is "1:2".
    if (recorded.method == "GET" && recorded.path.size() > prefix.size() && recorded.path.starts_with(prefix)) {
        request.kind = MeasurementRequest::Kind::ConfigFetch;
        request.appID = decoded(recorded.path.substr(prefix.size()));
        request.query = queryPairs(recorded.query);
        request.ifModifiedSince = recorded.header("If-Modified-Since");
    } else if (recorded.method == "POST" && recorded.path == kUploadPath) {
        request.kind = MeasurementRequest::Kind::Upload;
        request.contentEncoding = recorded.header("Content-Encoding");
    } else {
        return statusReply(404);
    }
    FakeReply reply;
    std::function<void(const MeasurementRequest&)> observer;
    {
        dispatch::MutexLock lock(mutex_);
        // Choosing and recording under the same lock keeps the two orders in step: with 500 and
        // 204 queued for uploads, the upload recorded first gets the 500.
        reply = (request.kind == MeasurementRequest::Kind::Upload ? upload_ : config_).next();
        requests_.push_back(request);
        observer = observer_;
    }
    arrived_.notify_all();
    // Called without the lock, so the observer may call this object's methods, for instance to
    // queue the next reply. The reply to this request is already chosen by then.
    if (observer) observer(request);
    return reply;
}

// Replies still queued go out before the new standing one, since this does not empty the queue.
void FakeMeasurementService::setStandingConfigReply(FakeReply reply) {
    dispatch::MutexLock lock(mutex_);
    config_.standing = std::move(reply);
}

void FakeMeasurementService::enqueueConfigReply(FakeReply reply) {
    dispatch::MutexLock lock(mutex_);
    config_.queued.push_back(std::move(reply));
}

void FakeMeasurementService::setStandingUploadReply(FakeReply reply) {
    dispatch::MutexLock lock(mutex_);
    upload_.standing = std::move(reply);
}

void FakeMeasurementService::enqueueUploadReply(FakeReply reply) {
    dispatch::MutexLock lock(mutex_);
    upload_.queued.push_back(std::move(reply));
}

std::vector<MeasurementRequest> FakeMeasurementService::requests() const {
    dispatch::MutexLock lock(mutex_);
    return requests_;
}

std::vector<MeasurementRequest> FakeMeasurementService::configFetches() const {
    std::vector<MeasurementRequest> fetches;
    // requests() locks for itself and returns a copy, so no lock is taken here and moving the
    // elements out leaves the record whole.
    for (auto& request : requests()) {
        if (request.kind == MeasurementRequest::Kind::ConfigFetch) fetches.push_back(std::move(request));
    }
    return fetches;
}

std::vector<MeasurementRequest> FakeMeasurementService::uploads() const {
    std::vector<MeasurementRequest> uploads;
    for (auto& request : requests()) {
        if (request.kind == MeasurementRequest::Kind::Upload) uploads.push_back(std::move(request));
    }
    return uploads;
}

size_t FakeMeasurementService::requestCount() const {
    dispatch::MutexLock lock(mutex_);
    return requests_.size();
}

bool FakeMeasurementService::waitForRequests(size_t count, double seconds) const {
    dispatch::MutexLock lock(mutex_);
    // Counts both kinds together, but not requests to unknown paths.
    return arrived_.wait_for(lock, std::chrono::duration<double>(seconds),
                             [&]() REQUIRES(mutex_) { return requests_.size() >= count; });
}

// An empty function turns observing off. A request already past its copy of the earlier observer
// may still call that one.
void FakeMeasurementService::setObserver(std::function<void(const MeasurementRequest&)> observer) {
    dispatch::MutexLock lock(mutex_);
    observer_ = std::move(observer);
}

}  // namespace vedtest
