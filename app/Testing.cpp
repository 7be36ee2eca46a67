/*
 * Clears the push globals and the three verification flags by plain assignment, so a second call
 * changes nothing; a load-time object hands the function to the reset registry under the App
 * layer.
 */
#include "app/Testing.h"

#include "app/NotificationAlert/VerificationStatus.h"
#include "app/PushGlobals.h"
#include "platform/foundation/ResetRegistry.h"

namespace app {

void resetForTesting() {
    notificationType.reset();
    notificationID.clear();
    notificationObj.reset();
    callback_time = 0;
    VerificationStatus::ssnVerified = false;
    VerificationStatus::dobVerified = false;
    VerificationStatus::addressVerified = false;
}

namespace {
// Registered with the shared reset registry at load.
const foundation::ResetRegistry::Registrar registeredAppReset(foundation::ResetRegistry::Layer::App, &resetForTesting);
}  // namespace

}  // namespace app
