// fake-http-server: the loopback HTTP fake as a program, for trying the app by hand.
//
//   fake-http-server [ROUTES.json]
//
// Listens on 127.0.0.1 with an ephemeral port, prints "listening on <base URL>", then
// one line per request ("<METHOD> <path>[?<query>] <body length> bytes" and the body),
// until interrupted. ROUTES.json:
//   { "default": { "status": 404 },
//     "routes": [ { "method": "GET", "path": "/customer/attestation", "status": 200,
//                   "headers": { "Content-Type": "application/json" }, "body": {},
//                   "delay": 0.5, "behaviour": "answer", "bytesBeforeDrop": 0 } ] }
// "body" is a text sent as it is, or any other JSON value sent as JSON; "behaviour" is
// one of "answer", "drop", "drop-mid-body", "never". Without a file every request gets
// 200 with "{}".

#include <csignal>
#include <fstream>
#include <iostream>

#include <nlohmann/json.hpp>

#include "testing/FakeHttpServer.h"

namespace {

vedtest::FakeReply replyFrom(const nlohmann::json& object) {
    vedtest::FakeReply reply;
    reply.status = object.value("status", 200);
    if (auto headers = object.find("headers"); headers != object.end()) {
        for (const auto& [name, value] : headers->items()) reply.headers.emplace_back(name, value.get<std::string>());
    }
    if (auto body = object.find("body"); body != object.end())
        reply.body = body->is_string() ? body->get<std::string>() : body->dump();
    reply.delaySeconds = object.value("delay", 0.0);
    reply.bytesBeforeDrop = object.value("bytesBeforeDrop", size_t(0));
    const std::string behaviour = object.value("behaviour", "answer");
    using Behaviour = vedtest::FakeReply::Behaviour;
    if (behaviour == "drop") reply.behaviour = Behaviour::DropBeforeAnswer;
    else if (behaviour == "drop-mid-body") reply.behaviour = Behaviour::DropMidBody;
    else if (behaviour == "never") reply.behaviour = Behaviour::NeverAnswer;
    else if (behaviour != "answer") throw std::runtime_error("unknown behaviour \"" + behaviour + "\"");
    return reply;
}

void loadRoutes(vedtest::FakeHttpServer& server, const char* path) {
    std::ifstream file(path);
    if (!file) throw std::runtime_error(std::string("cannot read ") + path);
    const nlohmann::json routes = nlohmann::json::parse(file);
    if (auto fallback = routes.find("default"); fallback != routes.end()) server.setDefaultReply(replyFrom(*fallback));
    for (const auto& route : routes.value("routes", nlohmann::json::array()))
        server.route(route.at("method").get<std::string>(), route.at("path").get<std::string>(), replyFrom(route));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 2) {
        std::cerr << "usage: fake-http-server [ROUTES.json]\n";
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server's threads exist

    vedtest::FakeHttpServer server;
    try {
        if (argc == 2) loadRoutes(server, argv[1]);
        else server.setDefaultReply(vedtest::FakeReply::withBody(200, "{}"));
    } catch (const std::exception& error) {
        std::cerr << "fake-http-server: " << error.what() << "\n";
        return 1;
    }
    server.setRequestObserver([](const vedtest::RecordedRequest& request) {
        std::cout << request.method << ' ' << request.path << (request.query ? "?" + *request.query : "") << ' '
                  << request.body.size() << " bytes" << (request.body.empty() ? "" : "\n" + request.body) << std::endl;
    });
    if (!server.start()) {
        std::cerr << "fake-http-server: cannot listen on 127.0.0.1\n";
        return 1;
    }
    std::cout << "listening on " << server.baseURL() << std::endl;
    int received = 0;
    sigwait(&signals, &received);
    server.stop();
    return 0;
}
