#pragma once
// VEDMessagingPubSub: topic subscriptions. So far its topic-name rules, which the facade
// uses to normalise the names the app gives:
//
// - Inside messaging every topic carries the prefix "/topics/"; the app may give a name
//   with or without it.
// - The topic rule: the whole name is "/topics/" followed by one or more of the ASCII
//   letters, the digits and "-", "_", ".", "~", "%", and nothing else.
//
// Stateless; any thread.

#include <string>
#include <string_view>

inline constexpr const char kVEDMessagingTopicsPrefix[] = "/topics/";

class VEDMessagingPubSub {
public:
    static bool hasTopicsPrefix(std::string_view topic);
    // The name with the prefix (unchanged when it has it).
    static std::string addPrefixToTopic(std::string_view topic);
    // The name without the prefix (unchanged when it has none).
    static std::string removePrefixFromTopic(std::string_view topic);
    static bool isValidTopicWithPrefix(std::string_view topic);
};
