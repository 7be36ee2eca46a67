// fake-http-server: the loopback HTTP fake as a program, for trying the app by hand. What it
// answers and prints is its help text (kHelp below), which --help prints.

#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/foundation/CommandLine.h"
#include "testing/FakeHttpServer.h"
#include "testing/FakeProgramLife.h"

namespace {

// Serves canned HTTP replies on loopback and prints each request it gets. main takes at most one
// routes file, turns its JSON into replies through loadRoutes and replyFrom, and starts the server
// only once replies and observer are in place. Errors in the file travel as exceptions to main,
// which ends the program before anything listens.
constexpr const char kHelp[] = R"help(
Listens on 127.0.0.1 with an ephemeral port, prints "listening on <base URL>", then one
line per request ("<METHOD> <path>[?<query>] <body length> bytes" and the body).
ROUTES.json:
  { "default": { "status": 404 },
    "routes": [ { "method": "GET", "path": "/customer/attestation", "status": 200,
                  "headers": { "Content-Type": "application/json" }, "body": {},
                  "delay": 0.5, "behaviour": "answer", "bytesBeforeDrop": 0 } ] }
"body" is a text sent as it is, or any other JSON value sent as JSON; "behaviour" is one
of "answer", "drop", "drop-mid-body", "never". Without a file every request gets 200 with
"{}". SIGINT, SIGTERM and SIGHUP stop it. Exit statuses: 0 stopped by a signal, 1 it could
not start (an unreadable routes file, say), 2 bad usage.)help";

// Serves both the default entry and the routes. A missing member takes its fallback, while one of
// the wrong type throws.
vedtest::FakeReply replyFrom(const nlohmann::json& object) {
    vedtest::FakeReply reply;
    reply.status = object.value("status", 200);
    if (auto headers = object.find("headers"); headers != object.end()) {
        // Header values must be JSON strings: a Content-Length of 5 instead of "5" throws.
        for (const auto& [name, value] : headers->items()) reply.headers.emplace_back(name, value.get<std::string>());
    }
    // A string goes out without its JSON quotes, so "hi" sends two bytes; dump turns an object {}
    // into the text "{}" and null into "null".
    if (auto body = object.find("body"); body != object.end())
        reply.body = body->is_string() ? body->get<std::string>() : body->dump();
    reply.delaySeconds = object.value("delay", 0.0);
    reply.bytesBeforeDrop = object.value("bytesBeforeDrop", size_t(0));
    const std::string behaviour = object.value("behaviour", "answer");
    using Behaviour = vedtest::FakeReply::Behaviour;
    // "answer" needs no branch of its own, as it keeps the behaviour a new reply has; any other
    // unlisted word throws, so a misspelt one stops the start.
    if (behaviour == "drop")
        reply.behaviour = Behaviour::DropBeforeAnswer;
    else if (behaviour == "drop-mid-body")
        reply.behaviour = Behaviour::DropMidBody;
    else if (behaviour == "never")
        reply.behaviour = Behaviour::NeverAnswer;
    else if (behaviour != "answer")
        throw std::runtime_error("unknown behaviour \"" + behaviour + "\"");
    return reply;
}

void loadRoutes(vedtest::FakeHttpServer& server, const std::string& path) {
    std::ifstream file(path);
    if (!file) throw std::runtime_error("cannot read " + path);
    const nlohmann::json routes = nlohmann::json::parse(file);
    // Without a "default" entry the server keeps the default reply it was made with.
    if (auto fallback = routes.find("default"); fallback != routes.end()) server.setDefaultReply(replyFrom(*fallback));
    // A missing "routes" counts as an empty list, but at() throws for a route that lacks its
    // method or path.
    for (const auto& route : routes.value("routes", nlohmann::json::array()))
        server.route(route.at("method").get<std::string>(), route.at("path").get<std::string>(), replyFrom(route));
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> operands;
    foundation::CommandLine commandLine("fake-http-server", "usage: fake-http-server [ROUTES.json]", kHelp);
    if (auto status = commandLine.operands(operands).parse(argc, argv)) return *status;
    if (operands.size() > 1) return commandLine.refuse("more than one routes file");

    vedtest::FakeProgramLife life("fake-http-server", "");  // before the server's threads exist
    vedtest::FakeHttpServer server;
    // Covers an unreadable file, malformed JSON and bad members alike; what() becomes the reported
    // reason.
    try {
        if (operands.empty()) {
            server.setDefaultReply(vedtest::FakeReply::withBody(200, "{}"));
        } else {
            loadRoutes(server, operands.front());
        }
    } catch (const std::exception& error) {
        return life.fail(error.what());
    }
    server.setRequestObserver([](const vedtest::RecordedRequest& request) {
        // A POST to /a with query x=1 and body "hello" prints "POST /a?x=1 5 bytes", then "hello"
        // on its own line; an empty body adds no second line.
        std::cout << request.method << ' ' << request.path << (request.query ? "?" + *request.query : "") << ' '
                  << request.body.size() << " bytes" << (request.body.empty() ? "" : "\n" + request.body) << std::endl;
    });
    if (!server.start()) return life.fail("cannot listen on 127.0.0.1");
    if (!life.announceReady("listening on " + server.baseURL() + "\n")) return 1;
    life.waitForStop();
    server.stop();
    return 0;
}
