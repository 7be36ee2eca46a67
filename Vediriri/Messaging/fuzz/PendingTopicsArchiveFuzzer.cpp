// Feeds arbitrary bytes, as the stored pending topic changes, to the list's reading. What
// reads back holds no empty batch and only actions 0 and 1, and archives again to bytes
// that read back to the same batches.

#include <cstdint>
#include <cstdlib>

#include "Vediriri/Messaging/VEDMessagingPendingTopicsList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const foundation::Data bytes(data, data + size);
    auto list = foundation::KeyedUnarchiver::unarchivedObjectOfClass<VEDMessagingPendingTopicsList>(bytes);
    if (!list) return 0;
    const auto batches = list->batches();
    for (const auto& [action, topics] : batches) {
        if (topics.empty()) std::abort();
        if (action != VEDMessagingTopicActionSubscribe && action != VEDMessagingTopicActionUnsubscribe) std::abort();
    }
    auto again = foundation::KeyedUnarchiver::unarchivedObjectOfClass<VEDMessagingPendingTopicsList>(
        foundation::KeyedArchiver::archivedDataWithRootObject(*list));
    if (!again || again->batches() != batches) std::abort();
    return 0;
}
