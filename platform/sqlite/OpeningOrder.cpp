#include "platform/sqlite/OpeningOrder.h"

#include <sqlite3.h>

#include <optional>

#include "platform/sqlite/Library.h"
#include "platform/sqlite/LogRecovery.h"
#include "platform/sqlite/WriteAheadLog.h"

namespace sqlite {

Opening openInOrder(const std::string& path, int flags, sqlite3** connection, const OpeningSteps& steps,
                    int* openResult) {
    std::optional<LogRecoveryCheck> recovery;
    if (steps.firstRead) recovery.emplace(path);
    prepareLibrary();
    const int result = sqlite3_open_v2(path.c_str(), connection, flags, nullptr);
    if (openResult) *openResult = result;
    if (result != SQLITE_OK) return Opening::Failed;
    if (steps.firstRead) {
        {
            const OpeningWait wait(*connection, steps.waiting, steps.allowance);
            const bool fit = steps.firstRead(*connection);
            // A step that met the locks past the wait may have answered nothing against the file.
            if (wait.ranOut()) return Opening::Busy;
            if (!fit) return Opening::Refused;
        }
        // The first read took up what the log held: frames SQLite dropped took rows with them.
        if (const int64_t dropped = recovery->droppedFrames(*connection); dropped > 0 && steps.framesDropped) {
            steps.framesDropped(dropped);
        }
    }
    // Where no log can be kept, every commit syncs instead: as durable, only slower.
    (void)useWriteAheadLog(*connection);
    return Opening::Opened;
}

}  // namespace sqlite
