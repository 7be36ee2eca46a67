// Takes arbitrary bytes in as the reliable message store's file left by an earlier run, with
// the write-ahead log beside it when the input holds one (testing/FuzzedDatabaseFiles.h; a
// phone's files do get damaged, a killed writer leaves its log), then starts on it as
// messaging does: the manager loads its upstream IDs and replays every stored message, the
// unconfirmed downstream IDs and the duplicate-suppression records are read and purged, and
// a new upstream message, a downstream ID and a record are stored and acknowledged. Nothing
// may crash, and an ID handed out is above every stored one.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <limits>

#include "Vediriri/Messaging/VEDMessaging.h"
#include "Vediriri/Messaging/VEDMessagingRmqManager.h"
#include "platform/foundation/Container.h"
#include "testing/FuzzedDatabaseFiles.h"
#include "testing/TemporaryFolder.h"

namespace {

std::string storeFolder() {
    return foundation::Container::applicationSupportPath() + "/" + kVEDMessagingSubDirectoryName;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    vedtest::useScratchContainerForProcess("rmq2-store-fuzzer", vedtest::Medium::memory);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Only the input's file, nothing the previous input left beside it.
    std::filesystem::remove_all(storeFolder());
    std::filesystem::create_directories(storeFolder());
    vedtest::writeFuzzedDatabaseFiles(data, size, storeFolder() + "/" + kVEDMessagingRmq2DatabaseName + ".sqlite");
    {
        VEDMessagingRmqManager manager(kVEDMessagingRmq2DatabaseName);
        manager.loadRmqId();
        int64_t highest = std::numeric_limits<int64_t>::min();
        manager.scanWithRmqMessageHandler(
            [&](int64_t rmqId, int8_t, const foundation::Data&) { highest = std::max(highest, rmqId); },
            [](int64_t, const DorevDataMessageStanza* stanza) {
                if (stanza) (void)stanza->ByteSizeLong();
            });
        // Above every stored ID; none only when a stored one holds the largest value.
        const auto next = manager.nextRmqId();
        if (next ? *next <= highest : highest != std::numeric_limits<int64_t>::max()) std::abort();

        (void)manager.unackedS2dRmqIds();
        foundation::Error error;
        (void)manager.deleteExpiredOrFinishedSyncMessages(&error);
        (void)manager.querySyncMessageWithRmqID("fuzz");

        DorevDataMessageStanza stanza;
        stanza.set_category("com.example.fuzz");
        if (manager.saveRmqMessage(stanza, &error)) (void)manager.removeRmqMessagesWithRmqId(stanza.persistent_id());
        if (manager.saveS2dMessageWithRmqId("s2d")) manager.removeS2dIds({"s2d"});
        if (manager.saveSyncMessageWithRmqID("sync", 1, true, false, &error)) {
            (void)manager.updateSyncMessageViaMCSWithRmqID("sync", &error);
            (void)manager.deleteSyncMessageWithRmqID("sync");
        }
    }
    return 0;
}
