// App measurement: events and user properties through the public analytics interface. Every call
// is safe from any thread and returns at once, the call kept by then in the SDK's log on disk (in
// memory where the log cannot take it, as on a full disk), and the engine stores it on its own
// worker queue. Uploads go out a while later, and at once when the app goes to the background,
// where the SDK holds a background task until the upload ends.

#include <iostream>
#include <string>

#include "Vediriri/Core/VAVIze.h"
#include "measurement/interface/ZOROzaredide.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/RunLoop.h"
#include "platform/uikit/UIApplication.h"

namespace {

// The services answer in milliseconds: only a service that never answers, or a hung program,
// waits this long (as long as the project's tests wait for a hang).
constexpr double kPatienceSeconds = 600.0;

}  // namespace

int main() {
    // Configure starts analytics: a first open and a session start are logged by the SDK itself.
    VAVIze::configure();
    auto application = uikit::UIApplication::sharedApplication();
    application->becomeActive();

    ZOROzaredide::logEventWithName("level_up", {{"level", 3}, {"character", "wizard"}});
    ZOROzaredide::setUserPropertyString("pizza", "favorite_food");

    // Read back on the main queue, behind the calls above.
    bool read = false;
    ZOROzaredide::userPropertiesIncludingInternal(
        false, dispatch::Queue::main(), [&read](const foundation::Dictionary& properties) {
            for (const auto& [name, value] : properties) {
                std::cout << "user property " << name << " = " << value.toJSON().value_or("?") << std::endl;
            }
            read = true;
        });
    if (!foundation::RunLoop::main().runUntil([&read] { return read; }, kPatienceSeconds)) {
        std::cerr << "the user properties were not read" << std::endl;
        return 1;
    }

    // The user leaves the app: what waits is uploaded, and the SDK's background task ends with it.
    application->enterBackground();
    if (!foundation::RunLoop::main().runUntil([&] { return application->liveBackgroundTasks().empty(); },
                                              kPatienceSeconds)) {
        std::cerr << "the background upload did not end" << std::endl;
        return 1;
    }
    std::cout << "in the background, nothing left to upload" << std::endl;
    // The app ends: the SDK's stores fold their logs into their files.
    application->terminate();
    return 0;
}
