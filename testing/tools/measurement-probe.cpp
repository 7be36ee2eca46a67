// measurement-probe: runs one piece of the measurement foundation in a process of its
// own, with the launch arguments and container a test gives it.
//
//   measurement-probe monitor [launch arguments...]
//       creates the measurement monitor (which reads the arguments for debug mode),
//       waits until its queued work is done and exits 0.
//
// The SDK's log goes to standard error. Usage errors exit 2.

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "measurement/foundation/DAVMeasurementMonitor.h"
#include "platform/dispatch/PendingWork.h"
#include "platform/utilities/Logger.h"

namespace {

constexpr double kIdleTimeout = 10.0;

int usage() {
    std::fprintf(stderr, "usage: measurement-probe monitor [launch arguments...]\n");
    return 2;
}

int runMonitor() {
    DAVMeasurementMonitor();
    if (!dispatch::waitUntilQuiescent(kIdleTimeout)) {
        std::fprintf(stderr, "measurement-probe: the monitor's queue did not become idle\n");
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    utilities::VZULoggerEnableSTDERR();
    if (std::string_view(argv[1]) != "monitor") return usage();
    int status = runMonitor();
    // The SDK's timers (a delayed synchronise of the preferences, whose changes are already
    // on disk) may still fire; a normal exit would destroy the static objects they use
    // under them. The process ends here as an app's does, without destroying them.
    std::fflush(nullptr);
    std::_Exit(status);
}
