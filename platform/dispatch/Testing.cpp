#include "platform/dispatch/Testing.h"

#include "platform/dispatch/Scheduler.h"

namespace dispatch {

void resetForTesting() {
    Scheduler::shared().resetForTesting();
    discardMainQueueForTesting();
}

}  // namespace dispatch
