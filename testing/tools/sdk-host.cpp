// sdk-host: a process that hosts the SDK as an app would, for end-to-end tests and for
// trying the SDK by hand.
//
//   sdk-host --bundle DIR [--seconds N] [--ledger-url URL] [launch arguments...]
//
// Makes DIR the main bundle (its Info.plist and "VazuruService-Info.plist"), points the
// diagnostics upload at URL when one is given, calls the core's configure and runs the
// main run loop for N seconds (default 2). Every line the SDK logs is printed on
// standard error; the host's own lines go to standard output. Other arguments are left
// to the SDK (for example "-VEDDebugEnabled"). The app container is the one the
// environment names (VED_CONTAINER). Exits with 0 when configure succeeded, 1 when it
// raised, 2 on bad usage.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "diagnostics/Testing.h"
#include "platform/foundation/Exception.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/URL.h"
#include "platform/utilities/Logger.h"
#include "Vediriri/Core/VAVIze.h"
#include "Vediriri/Core/VEDLogger.h"

namespace {

int usage() {
    std::cerr << "usage: sdk-host --bundle DIR [--seconds N] [--ledger-url URL] [launch arguments...]\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string bundle;
    double seconds = 2.0;
    std::optional<foundation::URL> ledgerURL;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        const bool hasValue = i + 1 < argc;
        if (argument == "--bundle" && hasValue) {
            bundle = argv[++i];
        } else if (argument == "--seconds" && hasValue) {
            seconds = std::strtod(argv[++i], nullptr);
        } else if (argument == "--ledger-url" && hasValue) {
            ledgerURL = foundation::URL::fromString(argv[++i]);
            if (!ledgerURL) return usage();
        }
    }
    if (bundle.empty() || !(seconds >= 0)) return usage();

    // Read when the main bundle is first needed, so before anything else runs.
    setenv("VED_BUNDLE", bundle.c_str(), 1);
    if (ledgerURL) diagnostics::setLogServerURLForTesting(ledgerURL);
    VEDLoggerInitializeASL();
    utilities::VZULoggerEnableSTDERR();

    int status = 0;
    try {
        VAVIze::configure();
        std::cout << "configured" << std::endl;
    } catch (const foundation::Exception& exception) {
        std::cout << "configure raised " << exception.name() << ": " << exception.reason() << std::endl;
        status = 1;
    }
    foundation::RunLoop::main().runFor(seconds);
    std::cout << "done" << std::endl;
    return status;
}
