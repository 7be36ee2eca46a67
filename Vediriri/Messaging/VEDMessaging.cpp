#include "Vediriri/Messaging/VEDMessaging.h"

#include "Vediriri/Messaging/VEDMessagingLogger.h"
#include "Vediriri/Messaging/VEDMessagingPubSub.h"
#include "Vediriri/Messaging/VEDMessagingUtilities.h"
#include "platform/foundation/FileManager.h"

std::optional<std::string> VEDMessaging::normalizeTopic(std::string_view topic) {
    if (topic.empty()) return std::nullopt;
    std::string prefixed = VEDMessagingPubSub::addPrefixToTopic(topic);
    if (!VEDMessagingPubSub::isValidTopicWithPrefix(prefixed)) return std::nullopt;
    return prefixed;
}

std::string VEDMessaging::pathForSubDirectory(std::string_view subDirectory) {
    const auto paths = foundation::NSSearchPathForDirectoriesInDomains(VEDMessagingSupportedDirectory());
    const std::string base = paths.empty() ? std::string() : paths.back();
    return base + "/" + std::string(subDirectory);
}

bool VEDMessaging::hasSubDirectory(std::string_view subDirectory) {
    bool isDirectory = false;
    return foundation::FileManager::fileExistsAtPath(pathForSubDirectory(subDirectory), &isDirectory) && isDirectory;
}

bool VEDMessaging::createSubDirectory(std::string_view subDirectory) {
    const std::string path = pathForSubDirectory(subDirectory);
    bool isDirectory = false;
    if (foundation::FileManager::fileExistsAtPath(path, &isDirectory)) {
        if (isDirectory) return true;
        VEDMessagingSharedLogger()->logFuncError(__func__, kVEDMessagingMessageCodeMessaging018,
                                                 "Found file instead of directory at %@", path);
        return false;
    }
    foundation::Error error;
    if (foundation::FileManager::createDirectoryAtPath(path, true, &error)) return true;
    VEDMessagingSharedLogger()->logFuncError(__func__, kVEDMessagingMessageCodeMessaging017,
                                             "Cannot create directory %@, error: %@", path, error);
    return false;
}
