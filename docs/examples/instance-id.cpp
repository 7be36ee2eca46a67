// Instance ID: the installation's identity and its registration tokens. Every handler runs on the
// main thread, from the main run loop, so the program runs the loop until each answer came.

#include <iostream>
#include <optional>
#include <string>

#include "Vediriri/Core/VAVIze.h"
#include "Vediriri/InstanceID/VIVUrudorodIZ.h"
#include "platform/foundation/RunLoop.h"

namespace {

// The services answer in milliseconds: only a service that never answers, or a hung program,
// waits this long (as long as the project's tests wait for a hang).
constexpr double kPatienceSeconds = 600.0;
// A second sender the app lets send to this installation.
constexpr const char kOtherSender[] = "987654321";

bool runUntilAnswered(const bool& answered, const char* what) {
    if (foundation::RunLoop::main().runUntil([&] { return answered; }, kPatienceSeconds)) return true;
    std::cerr << "no answer to " << what << std::endl;
    return false;
}

std::string describe(const foundation::ErrorPtr& error) { return error ? error->description() : "no error"; }

}  // namespace

int main() {
    VAVIze::configure();
    auto instanceID = VIVUrudorodIZ::instanceID();

    // The instance ID and the default token (for the app's own sender ID, scope "*").
    bool answered = false;
    instanceID->instanceIDWithHandler([&](std::shared_ptr<VIVUrudorodIZResult> result, foundation::ErrorPtr error) {
        answered = true;
        if (!result) {
            std::cout << "instance ID failed: " << describe(error) << std::endl;
            return;
        }
        std::cout << "instance ID " << result->instanceID().value_or("(none)") << std::endl;
        std::cout << "default token " << result->token().value_or("(none)") << std::endl;
    });
    if (!runUntilAnswered(answered, "the instance ID")) return 1;

    // A token for another sender, then its deletion.
    answered = false;
    instanceID->tokenWithAuthorizedEntity(
        kOtherSender, "*", std::nullopt, [&](std::optional<std::string> token, foundation::ErrorPtr error) {
            answered = true;
            if (token) {
                std::cout << "token for " << kOtherSender << " " << *token << std::endl;
            } else {
                std::cout << "token failed: " << describe(error) << std::endl;
            }
        });
    if (!runUntilAnswered(answered, "the token request")) return 1;
    answered = false;
    instanceID->deleteTokenWithAuthorizedEntity(kOtherSender, "*", [&](foundation::ErrorPtr error) {
        answered = true;
        std::cout << "token for " << kOtherSender << (error ? " not deleted: " + describe(error) : " deleted")
                  << std::endl;
    });
    return runUntilAnswered(answered, "the token deletion") ? 0 : 1;
}
