// fake-measurement-service: the measurement service on loopback (testing/FakeMeasurementService.h)
// as a program, for trying the measurement engine by hand with sdk-host.
//
//   fake-measurement-service [--env-file FILE] [--save-dir DIR] [--config FILE [--last-modified TEXT]]
//                            [--config-status STATUS] [--upload-status STATUS]
//
// Listens on 127.0.0.1 with an ephemeral port. Configuration fetches get 200 with the bytes
// of the --config FILE (an encoded MeasurementConfig) and "Last-Modified: TEXT" when given,
// else --config-status (default 404); uploads get --upload-status (default 204). A STATUS
// is a number or "drop" (the connection is closed without an answer). Once it listens it
// prints, and writes to FILE (atomically) when asked, the line
//   VED_MEASUREMENT_URL=http://127.0.0.1:<port>
// then one line per request until interrupted (SIGINT or SIGTERM):
//   config <app ID> <name>=<value>... [if-modified-since <text>]
//   upload <N> <bytes> bytes[ gzip][ saved to DIR/a-<N>.pb]
// where N counts uploads from 1 and the bytes are the body as inflated; with --save-dir
// each body is saved so that `protoc --decode` can read it.

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>

#include "platform/foundation/FileManager.h"
#include "testing/FakeMeasurementService.h"

namespace {

int usage() {
    std::cerr << "usage: fake-measurement-service [--env-file FILE] [--save-dir DIR] [--config FILE "
                 "[--last-modified TEXT]]\n"
                 "                                [--config-status STATUS] [--upload-status STATUS]\n";
    return 2;
}

// A status number or "drop"; nothing for anything else.
std::optional<vedtest::FakeReply> replyFor(const std::string& text) {
    if (text == "drop") return vedtest::FakeReply::droppedConnection();
    char* end = nullptr;
    const long status = std::strtol(text.c_str(), &end, 10);
    if (end == text.c_str() || *end != '\0' || status < 100 || status > 599) return std::nullopt;
    return vedtest::FakeMeasurementService::statusReply(int(status));
}

}  // namespace

int main(int argc, char** argv) {
    std::string envFile, saveDir, configFile, lastModified;
    vedtest::FakeMeasurementService service;
    for (int i = 1; i < argc; ++i) {
        const std::string option = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        if (option == "--env-file") {
            envFile = value;
        } else if (option == "--save-dir") {
            saveDir = value;
        } else if (option == "--config") {
            configFile = value;
        } else if (option == "--last-modified") {
            lastModified = value;
        } else if (option == "--config-status" || option == "--upload-status") {
            auto reply = replyFor(value);
            if (!reply) return usage();
            if (option == "--config-status")
                service.setStandingConfigReply(*reply);
            else
                service.setStandingUploadReply(*reply);
        } else {
            return usage();
        }
    }
    if (!configFile.empty()) {
        auto bytes = foundation::FileManager::contentsAtPath(configFile);
        if (!bytes) {
            std::cerr << "fake-measurement-service: cannot read " << configFile << "\n";
            return 1;
        }
        service.setStandingConfigReply(
            vedtest::FakeMeasurementService::configReply(std::string(bytes->begin(), bytes->end()), lastModified));
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the server's threads exist

    std::mutex output;  // one line at a time
    int uploads = 0;    // guarded by output
    service.setObserver([&](const vedtest::MeasurementRequest& request) {
        std::lock_guard lock(output);
        if (request.kind == vedtest::MeasurementRequest::Kind::ConfigFetch) {
            std::cout << "config " << request.appID;
            for (const auto& [name, value] : request.query) std::cout << ' ' << name << '=' << value;
            if (request.ifModifiedSince) std::cout << " if-modified-since " << *request.ifModifiedSince;
            std::cout << std::endl;
            return;
        }
        const std::string& body = request.request.body;
        std::cout << "upload " << ++uploads << ' ' << body.size() << " bytes"
                  << (request.contentEncoding ? " " + *request.contentEncoding : "");
        if (!saveDir.empty()) {
            const std::string path = saveDir + "/a-" + std::to_string(uploads) + ".pb";
            if (foundation::FileManager::writeAtomically(path, body))
                std::cout << " saved to " << path;
            else
                std::cout << " not saved";
        }
        std::cout << std::endl;
    });
    if (!service.start()) {
        std::cerr << "fake-measurement-service: cannot listen on 127.0.0.1\n";
        return 1;
    }
    const std::string environment = "VED_MEASUREMENT_URL=" + service.baseURL() + "\n";
    {
        std::lock_guard lock(output);
        std::cout << environment << std::flush;
    }
    if (!envFile.empty() && !foundation::FileManager::writeAtomically(envFile, environment)) {
        std::cerr << "fake-measurement-service: cannot write " << envFile << "\n";
        return 1;
    }

    int signal = 0;
    sigwait(&signals, &signal);
    service.stop();
    return 0;
}
