/*
 * Adds, removes and checks the topic prefix; the other functions all rely on hasTopicsPrefix to
 * recognise it.
 */
#include "Vediriri/Messaging/VEDMessagingPubSub.h"

#include <algorithm>

namespace {

constexpr std::string_view kPrefix = kVEDMessagingTopicsPrefix;

bool isTopicCharacter(char character) {
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
           (character >= '0' && character <= '9') || character == '-' || character == '_' || character == '.' ||
           character == '~' || character == '%';
}

}  // namespace

// substr shortens the length to what is there, so a name shorter than the prefix simply compares
// unequal.
bool VEDMessagingPubSub::hasTopicsPrefix(std::string_view topic) { return topic.substr(0, kPrefix.size()) == kPrefix; }

std::string VEDMessagingPubSub::addPrefixToTopic(std::string_view topic) {
    return hasTopicsPrefix(topic) ? std::string(topic) : std::string(kPrefix) + std::string(topic);
}

std::string VEDMessagingPubSub::removePrefixFromTopic(std::string_view topic) {
    return std::string(hasTopicsPrefix(topic) ? topic.substr(kPrefix.size()) : topic);
}

bool VEDMessagingPubSub::isValidTopicWithPrefix(std::string_view topic) {
    // The size check is needed because all_of is true for an empty range, so a bare "/topics/"
    // would otherwise pass.
    if (!hasTopicsPrefix(topic) || topic.size() == kPrefix.size()) return false;
    const std::string_view name = topic.substr(kPrefix.size());
    return std::all_of(name.begin(), name.end(), isTopicCharacter);
}
