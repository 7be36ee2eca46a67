/*
 * Decides what a push registration answers. One settings object under a mutex holds the choices: a
 * set failure wins over a set token, and with neither the answer comes from the token file in the
 * container, written on first use. The setters change what later calls answer and do not touch the
 * file.
 */
#include "platform/uikit/RemoteNotifications.h"

#include "platform/dispatch/Mutex.h"
#include "platform/foundation/CocoaErrors.h"
#include "platform/foundation/Container.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/NeverDestroyed.h"
#include "platform/foundation/UUID.h"

namespace uikit {
namespace {

constexpr size_t kTokenLength = 32;

struct Settings {
    dispatch::Mutex mutex;
    std::optional<foundation::Data> tokenOverride GUARDED_BY(mutex);
    std::optional<foundation::Error> failure GUARDED_BY(mutex);
};

Settings& settings() {
    static foundation::NeverDestroyed<Settings> instance;
    return *instance;
}

std::variant<foundation::Data, foundation::Error> containerToken() {
    std::string folder = foundation::Container::libraryPath() + "/RemoteNotifications";
    std::string path = folder + "/DeviceToken";
    if (auto kept = foundation::FileManager::contentsAtPath(path); kept && kept->size() == kTokenLength) return *kept;

    foundation::Data token(kTokenLength);
    foundation::secureRandomBytes(token.data(), token.size());
    foundation::Error error;
    // A token that could not be stored is not handed out, since the next call would make a
    // different one. Mode 0600 leaves the file readable and writable by its owner alone.
    if (!foundation::FileManager::createDirectoryAtPath(folder, true, &error) ||
        !foundation::FileManager::writeAtomically(path, token, &error, 0600)) {
        return error;
    }
    return token;
}

}  // namespace

std::variant<foundation::Data, foundation::Error> RemoteNotifications::registrationAnswer() {
    // Held across the file work too, so two first registrations at once cannot each make a token:
    // the second reads what the first wrote.
    dispatch::MutexLock lock(settings().mutex);
    if (settings().failure) return *settings().failure;
    if (settings().tokenOverride) return *settings().tokenOverride;
    return containerToken();
}

void RemoteNotifications::setDeviceTokenOverride(std::optional<foundation::Data> token) {
    dispatch::MutexLock lock(settings().mutex);
    settings().tokenOverride = std::move(token);
}

void RemoteNotifications::setRegistrationFailure(std::optional<foundation::Error> error) {
    dispatch::MutexLock lock(settings().mutex);
    settings().failure = std::move(error);
}

foundation::Error RemoteNotifications::defaultRegistrationFailure() {
    return foundation::Error::withDescription(foundation::NSCocoaErrorDomain, 3000,
                                              "no valid \"aps-environment\" entitlement string found for application");
}

// The container's token file stays, so registration goes back to that token.
void RemoteNotifications::resetForTesting() {
    dispatch::MutexLock lock(settings().mutex);
    settings().tokenOverride.reset();
    settings().failure.reset();
}

}  // namespace uikit
