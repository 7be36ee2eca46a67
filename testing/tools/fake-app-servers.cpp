// fake-app-servers: the verification app's call-manager, central-service and bank servers
// and the push gateway on loopback (testing/FakeAppServers.h), as a program, for trying
// the app by hand and for the end-to-end test.
//
//   fake-app-servers [--ports CM,CENTRAL,BANK,GATEWAY] [--env-file FILE] [--push-delay SECONDS]
//
// Ports are ephemeral unless given (0 keeps one ephemeral). A push follows the request
// that causes it after 0.5 seconds (--push-delay), so the app has handled the request's
// reply by the time the push arrives. Once everything listens it
// writes to FILE (atomically) when asked, and then prints, four lines of NAME=VALUE:
//   CMURL=http://127.0.0.1:<port>          the call-manager base URL
//   KernhausURL=http://127.0.0.1:<port>    the central-service base URL
//   TolvaURL=http://127.0.0.1:<port>       the bank base URL
//   VED_PUSH_GATEWAY=127.0.0.1:<port>      for the app's environment
// then one line per request and push until interrupted (SIGINT or SIGTERM), when it removes
// FILE. A port it cannot listen on (one another program listens on, say) ends it at once
// with status 1 and the port and reason on standard error.

#include <iostream>
#include <sstream>
#include <string>

#include "platform/dispatch/Mutex.h"
#include "platform/foundation/CommandLine.h"
#include "testing/FakeAppServers.h"
#include "testing/FakeProgramLife.h"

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

}  // namespace

int main(int argc, char** argv) {
    vedtest::FakeAppServerPorts ports;
    std::string envFile;
    double pushDelay = 0.5;
    foundation::CommandLine commandLine("fake-app-servers",
                                        "usage: fake-app-servers [--ports CM,CENTRAL,BANK,GATEWAY] [--env-file FILE] "
                                        "[--push-delay SECONDS]");
    commandLine.option("--ports", [&ports](const std::string& value) { return parsePorts(value, ports); })
        .text("--env-file", envFile)
        .number("--push-delay", pushDelay, 0, 60);
    if (auto status = commandLine.parse(argc, argv)) return *status;

    vedtest::FakeProgramLife life("fake-app-servers", envFile);  // before the servers' threads exist
    vedtest::FakeAppServers servers;
    dispatch::Mutex output;  // standard output takes one line at a time
    servers.setLog([&output](const std::string& line) {
        dispatch::MutexLock lock(output);
        std::cout << line << std::endl;
    });
    std::string failure;
    if (!servers.start(ports, pushDelay, &failure)) return life.fail(failure);
    {
        dispatch::MutexLock lock(output);
        if (!life.announceReady("CMURL=" + servers.callManagerURL() + "\nKernhausURL=" + servers.centralServiceURL() +
                                "\nTolvaURL=" + servers.bankURL() +
                                "\nVED_PUSH_GATEWAY=" + servers.pushGatewayAddress() + "\n")) {
            return 1;
        }
    }
    life.waitForStop();
    servers.stop();
    return 0;
}
