#pragma once
// vedtest::FakeHttpServer: a scripted HTTP/1.1 server on 127.0.0.1 with an ephemeral
// port, for tests and the fake-http-server tool. Nothing it does reaches past loopback.
//
// - Replies are scripted per method and path (the path without the query); a request
//   that no route matches gets the default reply (404 with an empty body unless set).
//   Routes and the default reply can be changed while the server runs.
// - A reply can answer (status, header fields, body) after an optional delay, drop the
//   connection before answering, drop it in the middle of the body (the head declares
//   the whole body's length, then `bytesBeforeDrop` bytes of it are sent and the
//   connection is closed), or never answer (the request hangs until stop()). A held reply
//   waits until releaseHeldReplies() before it behaves as it says, so a test can let a
//   reply come after something it saw happen, however slow the machine is.
// - For hostile servers: a reply can be raw bytes written to the connection as they are
//   (no status line or field is added; the connection is closed after them), or a
//   streamed body, sent chunked: `chunk` `repeats` times (0: until the client hangs up
//   or the server stops), `secondsBetweenChunks` apart, so a body can trickle or be
//   endless without the server holding it.
// - A responder, when set, is asked first for each request (after it is recorded, on the
//   server's thread, with no lock of the server held): a reply it gives answers the
//   request in place of the routes, nothing leaves it to them. It serves replies that
//   depend on the request or on what came before (queues, path prefixes).
// - Every request is recorded when it arrives (method, path, raw query, header fields,
//   body), before any delay; requests() reads them from any thread.
// - Up to kConcurrentRequests requests are handled at once; further ones wait for a handler.
// - Each connection serves one request and is then closed, so a stop never waits for
//   an idle kept-alive connection. stop() releases delayed and never-answering requests
//   (their connections are dropped), lets go at once of a client that connected and has not
//   sent its whole request, and returns when every handler has finished; the destructor
//   stops the server.
// - Starting ignores SIGPIPE for the process: a client that hangs up while a reply is
//   written must not kill the test run.

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace vedtest {

struct FakeReply {
    enum class Behaviour { Answer, DropBeforeAnswer, DropMidBody, NeverAnswer, Raw, Streamed };

    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    double delaySeconds = 0;
    Behaviour behaviour = Behaviour::Answer;
    bool held = false;
    size_t bytesBeforeDrop = 0;       // DropMidBody only
    size_t repeats = 0;               // Streamed only: how many times `body` is sent, 0 without end
    double secondsBetweenChunks = 0;  // Streamed only

    static FakeReply withBody(int status, std::string body, std::string contentType = "application/json");
    static FakeReply droppedConnection();
    static FakeReply droppedMidBody(int status, std::string body, size_t bytesBeforeDrop);
    static FakeReply neverAnswering();
    static FakeReply raw(std::string bytes);
    static FakeReply streamed(int status, std::string chunk, size_t repeats, double secondsBetweenChunks = 0);
    FakeReply delayedBy(double seconds) const;
    FakeReply heldUntilReleased() const;
};

struct RecordedRequest {
    std::string method;
    std::string path;
    std::optional<std::string> query;  // the raw text after "?", as sent
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header field of that name, compared without regard to case.
    std::optional<std::string> header(const std::string& name) const;
    size_t headerCount(const std::string& name) const;
    // The header field names, lower-cased, without Host and Content-Length, which every
    // request with a body carries: what the sender chose to send.
    std::set<std::string> ownHeaderNames() const;
};

class FakeHttpServer {
public:
    static constexpr size_t kConcurrentRequests = 16;

    FakeHttpServer();
    ~FakeHttpServer();
    FakeHttpServer(const FakeHttpServer&) = delete;
    FakeHttpServer& operator=(const FakeHttpServer&) = delete;

    // Binds 127.0.0.1 on an ephemeral port and returns once the server can answer (it listens
    // and its handler threads exist); false when it could not start. A fake starts once: after
    // stop() its port may be another's and its hung requests are let go, so a test that wants a
    // server again makes a new fake. Starting a stopped one is a programming fault (checked, and
    // false where checks are off); starting a running one answers that it runs.
    bool start();
    void stop();
    bool isRunning() const;

    int port() const;
    std::string baseURL() const;  // "http://127.0.0.1:<port>"

    void route(const std::string& method, const std::string& path, FakeReply reply);
    void setDefaultReply(FakeReply reply);
    // Held replies, waiting ones and later ones, go on from now on.
    void releaseHeldReplies();

    std::vector<RecordedRequest> requests() const;
    size_t requestCount() const;
    // Waits until `count` requests in all have arrived; false when they did not within `seconds`
    // of real time (or the server stopped first).
    bool waitForRequests(size_t count, double seconds) const;
    void clearRequests();
    // Called on the server's thread for each request as it arrives.
    void setRequestObserver(std::function<void(const RecordedRequest&)> observer);
    using Responder = std::function<std::optional<FakeReply>(const RecordedRequest&)>;
    void setResponder(Responder responder);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace vedtest
