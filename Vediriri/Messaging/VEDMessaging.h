#pragma once
// VEDMessaging: the public face of cloud messaging. So far its class operations that need
// no instance:
//
// - normalizeTopic: a topic name as the app gives it, with the "/topics/" prefix added
//   when missing, when that satisfies the topic rule (VEDMessagingPubSub.h); nothing for
//   an empty name or one that does not.
// - Directories, given relative to the user's Application Support folder (such as
//   kVEDMessagingSubDirectoryName): pathForSubDirectory joins them; hasSubDirectory answers
//   whether a directory is there; createSubDirectory makes it with its intermediate
//   directories and answers YES, also when a directory is there already, and NO with log
//   2017 (error) when it cannot be made or 2018 (error) when a file is in the way.
//
// Any thread.

#include <optional>
#include <string>
#include <string_view>

class VEDMessaging {
public:
    [[nodiscard]] static std::optional<std::string> normalizeTopic(std::string_view topic);

    static std::string pathForSubDirectory(std::string_view subDirectory);
    static bool hasSubDirectory(std::string_view subDirectory);
    [[nodiscard]] static bool createSubDirectory(std::string_view subDirectory);
};
