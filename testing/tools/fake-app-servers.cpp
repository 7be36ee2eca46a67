// fake-app-servers: the verification app's call-manager, central-service and bank servers
// and the push gateway on loopback (testing/FakeAppServers.h), as a program, for trying
// the app by hand and for the end-to-end test.
//
//   fake-app-servers [--ports CM,CENTRAL,BANK,GATEWAY] [--env-file FILE] [--push-delay SECONDS]
//
// Ports are ephemeral unless given (0 keeps one ephemeral). A push follows the request
// that causes it after 0.5 seconds (--push-delay), so the app has handled the request's
// reply by the time the push arrives. Once everything listens it
// prints, and writes to FILE (atomically) when asked, four lines of NAME=VALUE:
//   CMURL=http://127.0.0.1:<port>          the call-manager base URL
//   KernhausURL=http://127.0.0.1:<port>    the central-service base URL
//   TolvaURL=http://127.0.0.1:<port>       the bank base URL
//   VED_PUSH_GATEWAY=127.0.0.1:<port>      for the app's environment
// then one line per request and push until interrupted (SIGINT or SIGTERM).

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/foundation/FileManager.h"
#include "testing/FakeAppServers.h"

namespace {

bool parsePorts(const std::string& text, vedtest::FakeAppServerPorts& ports) {
    int values[4];
    char separators[3];
    std::istringstream in(text);
    in >> values[0] >> separators[0] >> values[1] >> separators[1] >> values[2] >> separators[2] >> values[3];
    if (!in || !in.eof() || separators[0] != ',' || separators[1] != ',' || separators[2] != ',') return false;
    for (int value : values) {
        if (value < 0 || value > 65535) return false;
    }
    ports = {values[0], values[1], values[2], values[3]};
    return true;
}

int usage() {
    std::cerr << "usage: fake-app-servers [--ports CM,CENTRAL,BANK,GATEWAY] [--env-file FILE] [--push-delay SECONDS]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    vedtest::FakeAppServerPorts ports;
    std::string envFile;
    double pushDelay = 0.5;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (i + 1 >= argc) return usage();
        if (option == "--ports" && parsePorts(argv[++i], ports)) continue;
        if (option == "--env-file") {
            envFile = argv[++i];
            continue;
        }
        if (option == "--push-delay") {
            char* end = nullptr;
            pushDelay = std::strtod(argv[++i], &end);
            if (*end == '\0' && pushDelay >= 0 && pushDelay <= 60) continue;
        }
        return usage();
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before the servers' threads exist

    vedtest::FakeAppServers servers;
    std::mutex output;
    servers.setLog([&output](const std::string& line) {
        std::lock_guard lock(output);
        std::cout << line << std::endl;
    });
    if (!servers.start(ports, pushDelay)) {
        std::cerr << "fake-app-servers: cannot listen on 127.0.0.1\n";
        return 1;
    }
    std::string environment = "CMURL=" + servers.callManagerURL() + "\nKernhausURL=" + servers.centralServiceURL() +
                              "\nTolvaURL=" + servers.bankURL() + "\nVED_PUSH_GATEWAY=" + servers.pushGatewayAddress() +
                              "\n";
    {
        std::lock_guard lock(output);
        std::cout << environment << std::flush;
    }
    if (!envFile.empty() && !foundation::FileManager::writeAtomically(envFile, environment)) {
        std::cerr << "fake-app-servers: cannot write " << envFile << "\n";
        return 1;
    }

    int signal = 0;
    sigwait(&signals, &signal);
    servers.stop();
    return 0;
}
