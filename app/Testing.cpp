#include "app/Testing.h"

#include "app/NotificationAlert/VerificationStatus.h"
#include "app/PushGlobals.h"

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

}  // namespace app
