// Diagnostics: linking the library is all an app does. Each configure makes a configuration report
// (the SDK's version, the libraries linked, the app's options) and sends it to the log-collection
// service at once, from the SDK's own queues; once a day a heartbeat report follows. An app whose
// data collection is off makes no report.
//
// The program runs as an app does, until its user quits: here, until its standard input ends.

#include <iostream>
#include <string>
#include <thread>

#include "Vediriri/Core/VAVIze.h"
#include "platform/foundation/RunLoop.h"

int main() {
    VAVIze::configure();
    std::cout << "configured" << std::endl;

    std::thread([] {
        for (std::string line; std::getline(std::cin, line);) {
        }
        foundation::RunLoop::main().stop();
    }).detach();
    foundation::RunLoop::main().run();
    std::cout << "quit" << std::endl;
    return 0;
}
