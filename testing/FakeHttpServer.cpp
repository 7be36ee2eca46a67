/*
 * Runs a scripted httplib server on loopback. start() binds the port and runs the accept loop on a
 * thread of its own; each request then reaches State::handle() on a pool thread, which records it
 * and picks a reply under the mutex, calls the responder and the observer without it, waits if the
 * reply says so, and then fills in the httplib response or cuts the socket. Handlers, waiting
 * tests and stop() share one State and one condition variable, so each flag set and each new
 * request is followed by notify_all(). `stopping` is never cleared, so an instance serves for one
 * run.
 */
#include "testing/FakeHttpServer.h"

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <map>
#include <string_view>
#include <thread>

#include <httplib.h>

#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/ProgrammingCheck.h"
#include "platform/foundation/HTTPHeaderFields.h"
#include "testing/FakeServerSockets.h"

namespace vedtest {
namespace {

// Closes both directions of the connection that serves `request`, after `bytes` are sent
// on it. Writes that follow (httplib's own reply) fail quietly (SIGPIPE is ignored).
void dropConnection(const httplib::Request& request, std::string_view bytes = {}) {
    // The handler is given no socket, so the descriptor is looked up from the connection's two
    // port numbers.
    int fd = servedConnection(request.local_port, request.remote_port);
    if (fd < 0) return;
    while (!bytes.empty()) {
        ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) break;
        // send() may take only part of the bytes: of 10 with 4 taken, the next turn sends the
        // remaining 6.
        bytes.remove_prefix(size_t(sent));
    }
    // Shut down, not closed: httplib still owns the descriptor and closes it itself, and a close
    // here could let its number be reused before that.
    shutdown(fd, SHUT_RDWR);
}

// Fields that httplib adds to a request itself, which the client did not send.
bool isServerAddedField(const std::string& name) {
    return name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT";
}

RecordedRequest record(const httplib::Request& request) {
    RecordedRequest recorded;
    recorded.method = request.method;
    // "/a?x=1" gives path "/a" and query "x=1"; "/a?" gives an empty query, while "/a" gives none,
    // so the two stay distinguishable. Without a "?", substr(0, npos) takes the whole target.
    size_t question = request.target.find('?');
    recorded.path = request.target.substr(0, question);
    if (question != std::string::npos) recorded.query = request.target.substr(question + 1);
    for (const auto& [name, value] : request.headers) {
        if (!isServerAddedField(name)) recorded.headers.emplace_back(name, value);
    }
    recorded.body = request.body;
    return recorded;
}

std::string contentTypeOf(const FakeReply& reply) {
    for (const auto& [name, value] : reply.headers) {
        if (foundation::equalsIgnoringASCIICase(name, "Content-Type")) return value;
    }
    return {};
}

}  // namespace

// An empty content type adds no field at all, which is how the default 404 goes out without a
// Content-Type.
FakeReply FakeReply::withBody(int status, std::string body, std::string contentType) {
    FakeReply reply;
    reply.status = status;
    reply.body = std::move(body);
    if (!contentType.empty()) reply.headers.emplace_back("Content-Type", std::move(contentType));
    return reply;
}

FakeReply FakeReply::droppedConnection() {
    FakeReply reply;
    reply.behaviour = Behaviour::DropBeforeAnswer;
    return reply;
}

FakeReply FakeReply::droppedMidBody(int status, std::string body, size_t bytesBeforeDrop) {
    FakeReply reply = withBody(status, std::move(body));
    reply.behaviour = Behaviour::DropMidBody;
    // Clamped because handle() writes this many bytes straight from the body: asking for 100 of a
    // 5-byte body gives 5.
    reply.bytesBeforeDrop = std::min(bytesBeforeDrop, reply.body.size());
    return reply;
}

FakeReply FakeReply::neverAnswering() {
    FakeReply reply;
    reply.behaviour = Behaviour::NeverAnswer;
    return reply;
}

FakeReply FakeReply::raw(std::string bytes) {
    FakeReply reply;
    reply.body = std::move(bytes);
    reply.behaviour = Behaviour::Raw;
    return reply;
}

FakeReply FakeReply::streamed(int status, std::string chunk, size_t repeats, double secondsBetweenChunks) {
    // The body holds a single chunk, so memory use does not grow with `repeats`: "ab" three times
    // is 6 bytes on the wire but 2 here.
    FakeReply reply = withBody(status, std::move(chunk), "application/octet-stream");
    reply.behaviour = Behaviour::Streamed;
    reply.repeats = repeats;
    reply.secondsBetweenChunks = secondsBetweenChunks;
    return reply;
}

// Works on a copy, as heldUntilReleased() does, so the two can be chained and a shared reply stays
// as it was. When both are set, the delay begins only after the release.
FakeReply FakeReply::delayedBy(double seconds) const {
    FakeReply reply = *this;
    reply.delaySeconds = seconds;
    return reply;
}

FakeReply FakeReply::heldUntilReleased() const {
    FakeReply reply = *this;
    reply.held = true;
    return reply;
}

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
    for (const auto& [fieldName, value] : headers) {
        if (foundation::equalsIgnoringASCIICase(fieldName, name)) return value;
    }
    return std::nullopt;
}

size_t RecordedRequest::headerCount(const std::string& name) const {
    size_t count = 0;
    for (const auto& field : headers) count += foundation::equalsIgnoringASCIICase(field.first, name) ? 1 : 0;
    return count;
}

std::set<std::string> RecordedRequest::ownHeaderNames() const {
    std::set<std::string> names;
    for (const auto& [name, value] : headers) {
        std::string lower = name;
        // The unsigned char parameter matters: tolower() is undefined for negative values, which a
        // plain char above 127 may be.
        std::transform(lower.begin(), lower.end(), lower.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (lower != "host" && lower != "content-length") names.insert(std::move(lower));
    }
    return names;
}

// What the handlers, the accept thread and the public methods share. The server's callbacks hold
// raw pointers to it, so it must live until stop() has joined the thread.
struct FakeHttpServer::State {
    httplib::Server server;
    std::thread thread;
    int port = 0;

    mutable dispatch::Mutex mutex;
    std::condition_variable_any stopped;  // also tells of `serving`, `released` and each request
    bool stopping GUARDED_BY(mutex) = false;
    bool serving GUARDED_BY(mutex) = false;   // the handler threads exist
    bool released GUARDED_BY(mutex) = false;  // held replies go on
    std::map<std::pair<std::string, std::string>, FakeReply> routes GUARDED_BY(mutex);
    FakeReply defaultReply GUARDED_BY(mutex) = FakeReply::withBody(404, "", "");
    std::vector<RecordedRequest> requests GUARDED_BY(mutex);
    std::function<void(const RecordedRequest&)> observer GUARDED_BY(mutex);
    Responder responder GUARDED_BY(mutex);

    void handle(const httplib::Request& request, httplib::Response& response) EXCLUDES(mutex);
    // Waits until `seconds` have passed (forever when null); false when the server stops first.
    bool waitUnlessStopped(std::optional<double> seconds) EXCLUDES(mutex);
    // Waits until held replies are released; false when the server stops first.
    bool waitUntilReleased() EXCLUDES(mutex);
};

// stop() wins over a release: when both flags are set the result is false and the connection is
// dropped.
bool FakeHttpServer::State::waitUntilReleased() {
    dispatch::MutexLock lock(mutex);
    stopped.wait(lock, [&]() REQUIRES(mutex) { return released || stopping; });
    return !stopping;
}

bool FakeHttpServer::State::waitUnlessStopped(std::optional<double> seconds) {
    dispatch::MutexLock lock(mutex);
    if (!seconds) {
        stopped.wait(lock, [&]() REQUIRES(mutex) { return stopping; });
        return false;
    }
    // wait_for() returns the predicate's last value, so it is negated: a 0.5 second wait that runs
    // out leaves `stopping` false and gives true, while a stop after 0.1 seconds ends it early
    // with false.
    return !stopped.wait_for(lock, std::chrono::duration<double>(*seconds), [&]() REQUIRES(mutex) { return stopping; });
}

// Runs on a pool thread, for several requests at a time. Every wait in it must also end on
// `stopping`, or stop() would hang in its join.
void FakeHttpServer::State::handle(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded = record(request);
    FakeReply reply;
    std::function<void(const RecordedRequest&)> observe;
    Responder respond;
    {
        // The reply and both callbacks are copied while the lock is held, so a later route() or
        // setResponder() does not alter a request already past this point, even one that is held
        // or delayed.
        dispatch::MutexLock lock(mutex);
        requests.push_back(recorded);
        auto it = routes.find({recorded.method, recorded.path});
        reply = it != routes.end() ? it->second : defaultReply;
        observe = observer;
        respond = responder;
    }
    // Wakes waitForRequests() before the callbacks run, so a test woken by it cannot assume that
    // the observer has already been called.
    stopped.notify_all();
    // Called without the mutex so that the callbacks may use this server's own methods, such as
    // route() or requests(), without deadlock. Several pool threads can be in them at once, so
    // they must guard their own state.
    if (respond) {
        if (auto given = respond(recorded)) reply = std::move(*given);
    }
    if (observe) observe(recorded);

    using Behaviour = FakeReply::Behaviour;
    // The waits run in a fixed order: release, then endless wait, then delay. Once one reports a
    // stop, `answer` stays false and the later ones are skipped.
    bool answer = !reply.held || waitUntilReleased();
    // Without a time limit waitUnlessStopped() can only return false, so a never-answering reply
    // always ends in the dropped connection below.
    answer = answer && (reply.behaviour != Behaviour::NeverAnswer || waitUnlessStopped(std::nullopt));
    if (answer && reply.delaySeconds > 0) answer = waitUnlessStopped(reply.delaySeconds);
    if (!answer || reply.behaviour == Behaviour::DropBeforeAnswer || reply.behaviour == Behaviour::Raw) {
        // Raw bytes go out only if no stop cut the wait short; otherwise the view is empty and the
        // connection just closes.
        dropConnection(request, answer && reply.behaviour == Behaviour::Raw ? reply.body : std::string_view());
        response.status = 500;
        return;
    }

    response.status = reply.status;
    for (const auto& [name, value] : reply.headers) {
        // Content-Type is left out here because the content provider calls below add it
        // themselves, and it would otherwise be sent twice.
        if (!foundation::equalsIgnoringASCIICase(name, "Content-Type")) response.set_header(name, value);
    }
    std::string contentType = contentTypeOf(reply);
    if (reply.behaviour == Behaviour::DropMidBody) {
        // httplib calls the provider after this function has returned, when `reply` is gone, so
        // the body is kept alive by the lambda's shared pointer.
        auto body = std::make_shared<std::string>(reply.body);
        size_t sent = reply.bytesBeforeDrop;
        // The declared length is that of the whole body: with 10 bytes and `sent` 4, the client
        // reads "Content-Length: 10", gets 4 bytes and then sees the connection end.
        response.set_content_provider(body->size(), contentType.empty() ? "application/octet-stream" : contentType,
                                      [body, sent](size_t, size_t, httplib::DataSink& sink) {
                                          if (sent > 0) sink.write(body->data(), sent);
                                          return false;  // ends the reply: httplib closes the connection
                                      });
        return;
    }
    if (reply.behaviour == Behaviour::Streamed) {
        auto chunk = std::make_shared<std::string>(reply.body);
        // The counter lives outside the closure because the lambda is not mutable and may be
        // copied with the std::function that holds it.
        auto sent = std::make_shared<size_t>(0);
        response.set_chunked_content_provider(contentType, [this, chunk, sent, reply](size_t, httplib::DataSink& sink) {
            if (reply.repeats > 0 && *sent == reply.repeats) {
                sink.done();
                return true;
            }
            // The gap comes before each chunk but the first: three repeats 1 second apart go out
            // at about 0, 1 and 2 seconds, and the next call ends the body at once. A stop during
            // a gap breaks the body off without its closing chunk.
            if (*sent > 0 && !waitUnlessStopped(reply.secondsBetweenChunks)) return false;
            ++*sent;
            return sink.write(chunk->data(), chunk->size());  // false once the client hangs up
        });
        return;
    }
    if (!contentType.empty()) response.set_header("Content-Type", contentType);
    response.body = reply.body;
}

FakeHttpServer::FakeHttpServer() : state_(std::make_shared<State>()) {
    // A raw pointer, since State owns the server that stores this handler: a shared pointer would
    // form a cycle and State would never be freed.
    auto handler = [state = state_.get()](const httplib::Request& request, httplib::Response& response) {
        state->handle(request, response);
    };
    const std::string anyPath = ".*";
    state_->server.Get(anyPath, handler)
        .Post(anyPath, handler)
        .Put(anyPath, handler)
        .Patch(anyPath, handler)
        .Delete(anyPath, handler)
        .Options(anyPath, handler);
    // Up to kConcurrentRequests requests are served at once (the library's default follows the
    // machine's cores), so a client's own limit on parallel requests shows.
    // The pool is made as the accept loop begins: once it is, the server can answer (start()).
    state_->server.new_task_queue = [state = state_.get()] {
        // httplib takes ownership of the pool and deletes it when the accept loop ends.
        auto* pool = new httplib::ThreadPool(kConcurrentRequests);
        {
            dispatch::MutexLock lock(state->mutex);
            state->serving = true;
        }
        state->stopped.notify_all();
        return pool;
    };
    setUpFakeServerSockets(state_->server);
}

FakeHttpServer::~FakeHttpServer() { stop(); }

bool FakeHttpServer::start() {
    std::signal(SIGPIPE, SIG_IGN);
    // A joinable thread means that start() has already succeeded in binding, so a second call does
    // not bind again. stop() joins the thread, and a start after it reaches the check below
    // instead.
    if (state_->thread.joinable()) return isRunning();
    {
        dispatch::MutexLock lock(state_->mutex);
        VED_PROGRAMMING_CHECK(!state_->stopping, "a FakeHttpServer starts once: make a new one after stop()");
        if (state_->stopping) return false;
    }
    // Binding on the caller's thread makes the port known, and a failure reportable, before any
    // thread exists. After such a failure start() may be tried again.
    int port = state_->server.bind_to_any_port("127.0.0.1");
    if (port <= 0) return false;
    state_->port = port;
    state_->thread = std::thread([state = state_.get()] {
        // Blocks until server.stop() is called or the loop fails.
        state->server.listen_after_bind();
        // An accept loop that ended before it began serving ends the wait below too.
        dispatch::MutexLock lock(state->mutex);
        state->stopping = true;
        state->stopped.notify_all();
    });
    // httplib 0.11 has no readiness wait of its own: the pool's making tells it (see the
    // constructor); connections made before the accept loop runs wait in the listen queue.
    dispatch::MutexLock lock(state_->mutex);
    state_->stopped.wait(lock, [&]() REQUIRES(state_->mutex) { return state_->serving || state_->stopping; });
    // Both flags are tested because the loop may have begun serving and ended again before this
    // thread woke.
    return state_->serving && !state_->stopping;
}

void FakeHttpServer::releaseHeldReplies() {
    {
        dispatch::MutexLock lock(state_->mutex);
        // Never reset, so replies held after this call do not wait either.
        state_->released = true;
    }
    state_->stopped.notify_all();
}

// Waiting handlers must be let go first, since the accept thread ends only when its pool has
// finished. The mutex is free during the join because that thread takes it on its way out. Do not
// call this from the observer or the responder: they run on a pool thread, which the join would
// wait for. A second call finds nothing to join.
void FakeHttpServer::stop() {
    {
        dispatch::MutexLock lock(state_->mutex);
        state_->stopping = true;
    }
    state_->stopped.notify_all();
    if (state_->thread.joinable()) {
        state_->server.stop();
        stopReadingConnectionsServedOn(state_->port);
        state_->thread.join();
    }
}

bool FakeHttpServer::isRunning() const { return state_->server.is_running(); }

int FakeHttpServer::port() const { return state_->port; }

std::string FakeHttpServer::baseURL() const { return "http://127.0.0.1:" + std::to_string(state_->port); }

// Replaces an earlier reply for the same pair. The match is exact and on the path alone, so a path
// given with a "?" is never found.
void FakeHttpServer::route(const std::string& method, const std::string& path, FakeReply reply) {
    dispatch::MutexLock lock(state_->mutex);
    state_->routes[{method, path}] = std::move(reply);
}

void FakeHttpServer::setDefaultReply(FakeReply reply) {
    dispatch::MutexLock lock(state_->mutex);
    state_->defaultReply = std::move(reply);
}

std::vector<RecordedRequest> FakeHttpServer::requests() const {
    dispatch::MutexLock lock(state_->mutex);
    return state_->requests;
}

size_t FakeHttpServer::requestCount() const {
    dispatch::MutexLock lock(state_->mutex);
    return state_->requests.size();
}

bool FakeHttpServer::waitForRequests(size_t count, double seconds) const {
    dispatch::MutexLock lock(state_->mutex);
    return state_->stopped.wait_for(lock, std::chrono::duration<double>(seconds), [&]() REQUIRES(state_->mutex) {
        // A stop ends the wait too, so the count is tested again afterwards: 2 requests of 3 at
        // the stop give false.
        return state_->requests.size() >= count || state_->stopping;
    }) && state_->requests.size() >= count;
}

// Also restarts the count that waitForRequests() compares with.
void FakeHttpServer::clearRequests() {
    dispatch::MutexLock lock(state_->mutex);
    state_->requests.clear();
}

// A handler that has already copied the earlier observer may still call it after this returns, so
// what that one captured must outlive such requests.
void FakeHttpServer::setRequestObserver(std::function<void(const RecordedRequest&)> observer) {
    dispatch::MutexLock lock(state_->mutex);
    state_->observer = std::move(observer);
}

void FakeHttpServer::setResponder(Responder responder) {
    dispatch::MutexLock lock(state_->mutex);
    state_->responder = std::move(responder);
}

}  // namespace vedtest
