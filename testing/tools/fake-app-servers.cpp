// fake-app-servers: the verification app's call-manager, central-service and bank servers
// and the push gateway on loopback (testing/FakeAppServers.h), as a program, for trying
// the app by hand and for the end-to-end test. What it prints and answers is its help text
// (kHelp below), which --help prints.

#include <iostream>
#include <sstream>
#include <string>

#include "platform/dispatch/Mutex.h"
#include "platform/foundation/CommandLine.h"
#include "testing/FakeAppServers.h"
#include "testing/FakeProgramLife.h"

namespace {

// Runs four loopback servers as one program until a stop signal arrives. The options fill plain
// locals in main, which claims the env file, starts the servers on the requested ports, announces
// their addresses and then blocks. The request log and the announcement write to standard output
// from different threads, so both take the same mutex.
constexpr const char kHelp[] = R"help(
Ports are ephemeral unless given (0 keeps one ephemeral). A push follows the request that
causes it after 0.5 seconds (--push-delay), so the app has handled the request's reply by
the time the push arrives. Once everything listens it writes to FILE (atomically) when
asked, and then prints, four lines of NAME=VALUE:
  CMURL=http://127.0.0.1:<port>          the call-manager base URL
  KernhausURL=http://127.0.0.1:<port>    the central-service base URL
  TolvaURL=http://127.0.0.1:<port>       the bank base URL
  VED_PUSH_GATEWAY=127.0.0.1:<port>      for the app's environment
then one line per request and push.

One fake per env file: another live fake holding it makes it end at once. SIGINT, SIGTERM
and SIGHUP stop it; it then removes FILE. Exit statuses: 0 stopped by a signal, 1 it could
not start (a port it cannot listen on, one another program listens on, say: the port and
the reason on standard error), 2 bad usage.)help";

bool parsePorts(const std::string& text, vedtest::FakeAppServerPorts& ports) {
    int values[4];
    char separators[3];
    std::istringstream in(text);
    in >> values[0] >> separators[0] >> values[1] >> separators[1] >> values[2] >> separators[2] >> values[3];
    if (!in || !in.eof() || separators[0] != ',' || separators[1] != ',' || separators[2] != ',') return false;
    for (int value : values) {
        if (value < 0 || value > 65535) return false;
    }
    // Assigned only after every check, so a refused text leaves the caller's ports as they were.
    // The order is that of the usage line: CM, CENTRAL, BANK, GATEWAY.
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
                                        "[--push-delay SECONDS]",
                                        kHelp);
    commandLine.option("--ports", [&ports](const std::string& value) { return parsePorts(value, ports); })
        .text("--env-file", envFile)
        .number("--push-delay", pushDelay, 0, 60);
    // Tests whether there is a status, not its value, so a status of 0 also ends the program here.
    if (auto status = commandLine.parse(argc, argv)) return *status;

    vedtest::FakeProgramLife life("fake-app-servers", envFile);  // before the servers' threads exist
    if (!life.claim()) return 1;
    vedtest::FakeAppServers servers;
    dispatch::Mutex output;  // standard output takes one line at a time
    // Set before start, so the first request is logged too; endl flushes each line, so a reader on
    // a pipe sees it at once.
    servers.setLog([&output](const std::string& line) {
        dispatch::MutexLock lock(output);
        std::cout << line << std::endl;
    });
    std::string failure;
    if (!servers.start(ports, pushDelay, &failure)) return life.fail(failure);
    {
        // The servers already listen, so a request may come in now; the lock keeps its log line
        // from landing among the announced ones.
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
