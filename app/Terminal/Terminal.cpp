/*
 * Wraps the app's run in set-up and tear-down. The options are parsed and applied first, then the
 * container is locked, the display and push hooks are installed, and a reader is queued to start
 * on the main queue; startApp() then runs the app on the calling thread until it quits. The
 * reader, the display and the push counter are shared with callbacks, which is why the hooks are
 * cleared before the function returns.
 */
#include "app/Terminal/Terminal.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "app/Console.h"
#include "app/Terminal/CommandReader.h"
#include "app/Terminal/Display.h"
#include "app/Terminal/Options.h"
#include "app/Terminal/PushArrivals.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/ContainerLock.h"
#include "platform/time/Clock.h"
#include "platform/uikit/DisplayObserver.h"
#include "platform/uikit/PushGatewayClient.h"
#include "platform/uikit/RemoteNotifications.h"
#include "platform/usernotifications/UNUserNotificationCenter.h"

namespace terminal {
namespace {

// The status of an app whose container another process holds, and of one whose container cannot be used.
constexpr int kContainerInUse = 5;
constexpr int kContainerUnusable = 6;

void apply(const Options& options) {
    if (options.virtualClock) foundation::Clock::install(std::make_shared<foundation::VirtualClock>());
    // The last argument lets the command line replace a value that the environment already has.
    if (options.container) setenv("VED_CONTAINER", options.container->c_str(), 1);
    if (options.bundle) setenv("VED_BUNDLE", options.bundle->c_str(), 1);
    if (options.deviceToken) uikit::RemoteNotifications::setDeviceTokenOverride(*options.deviceToken);
    // This asks whether the option was given, not what it says, so a "deny" is applied as well.
    if (options.notificationsAllowed) {
        usernotifications::UNUserNotificationCenter::currentNotificationCenter()->setAuthorizationDecision(
            *options.notificationsAllowed);
    }
}

}  // namespace

int run(int argc, char** argv, const std::function<int()>& startApp) {
    // Input that is not typed at a terminal is echoed, since otherwise the commands would not
    // appear among the output.
    return run(argc, argv, std::cin, !isatty(STDIN_FILENO), startApp);
}

int run(int argc, char** argv, std::istream& input, bool echoInput, const std::function<int()>& startApp) {
    Options options;
    if (auto status = parseOptions(argc, argv, options)) return *status;
    std::ifstream script;
    if (options.script) {
        // Opened before the options are applied, so an unreadable script ends the run before the
        // clock, the environment or the lock is touched.
        script.open(*options.script);
        if (!script) {
            std::cerr << "verification-app: cannot read the script " << *options.script << std::endl;
            return 2;
        }
    }
    apply(options);
    // Before the app reads or writes its container; held until the app has quit.
    std::string refusal;
    bool inUse = false;
    const auto containerLock = foundation::ContainerLock::acquire(foundation::Container::rootPath(), &refusal, &inUse);
    if (!containerLock) {
        std::cerr << "verification-app: " << (inUse ? "" : "cannot use the container: ") << refusal << std::endl;
        return inUse ? kContainerInUse : kContainerUnusable;
    }

    auto display = std::make_shared<Display>([](const std::string& line) { print(line); });
    uikit::setDisplayObserver(display);
    std::weak_ptr<Display> weakDisplay = display;
    // The presenter outlives this statement in a global hook, so it holds the display weakly and
    // does nothing once the display is gone.
    usernotifications::UNUserNotificationCenter::setPromptPresenter([weakDisplay](uint32_t asked) {
        if (auto shown = weakDisplay.lock()) shown->showPermissionPrompt(asked);
    });

    // Pushes from a loopback push gateway arrive while the app is in front.
    auto pushArrivals = std::make_shared<PushArrivals>();
    uikit::PushGatewayClient::setReceiver([pushArrivals](const foundation::Dictionary& payload) {
        usernotifications::UNUserNotificationCenter::currentNotificationCenter()->deliverRemoteNotification(
            payload, usernotifications::RemoteDelivery::ArrivedInFront);
        // Counted after the delivery call has returned, so a reader woken by take() cannot get
        // ahead of it.
        pushArrivals->arrived();
    });

    std::vector<CommandReader::Source> sources;
    // The script comes first in the list and is always echoed. The sources hold plain pointers, so
    // script and input must outlive the reader.
    if (script.is_open()) sources.push_back({&script, true});
    sources.push_back({&input, echoInput});
    CommandReader reader(std::move(sources), display, pushArrivals, options.hangSeconds);
    // Commands start once the app's run loop runs, after its launch.
    dispatch::Queue::main()->async([&reader] { reader.start(); });

    int status = startApp();
    // Joined before refusedAny() is asked and before the locals that the reader uses are
    // destroyed.
    reader.join();
    // A tester scripting rounds learns from the status that a step did not happen.
    if (status == 0 && reader.refusedAny()) status = 1;
    // The hooks come down in the reverse of the order in which they were set.
    uikit::PushGatewayClient::setReceiver(nullptr);
    usernotifications::UNUserNotificationCenter::setPromptPresenter(nullptr);
    uikit::setDisplayObserver(nullptr);
    return status;
}

}  // namespace terminal
