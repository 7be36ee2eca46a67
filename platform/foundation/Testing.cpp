/*
 * Puts the module's process-wide state back between tests by calling each owner's own reset and
 * then clearing the overrides tests may have installed.
 */
#include "platform/foundation/Testing.h"

#include "platform/foundation/Bundle.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Locale.h"
#include "platform/foundation/NotificationQueue.h"
#include "platform/foundation/PreferencesFile.h"
#include "platform/foundation/ProcessInfo.h"
#include "platform/foundation/RegularFile.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Stream.h"
#include "platform/foundation/TimeZone.h"
#include "platform/foundation/UserDefaults.h"

namespace foundation {

void resetForTesting() {
    // The run loop goes first because it lets the test's remaining work end; work that ran after
    // the resets below could change that state again.
    RunLoop::resetForTesting();
    NotificationQueue::resetForTesting();
    UserDefaults::resetForTesting();
    ProcessInfo::resetForTesting();
    Bundle::resetForTesting();
    Locale::resetForTesting();
    TimeZone::resetForTesting();
    // From here on only test overrides are cleared, so a failure forced by one test does not reach
    // the next.
    Stream::pairProviderForTesting().clear();
    PreferencesFile::writesFailForTesting().clear();
    FileManager::extendedAttributesUnsupportedForTesting().clear();
    FileManager::backupExclusionFailsForTesting().clear();
    FileManager::fileSystemFreeSizeForTesting().clear();
    FileManager::nextMoveFailureForTesting().clear();
    FileManager::failingRemovalPathForTesting().clear();
    FileManager::failingReadPathForTesting().clear();
    RegularFile::readFailureForTesting().clear();
}

}  // namespace foundation
