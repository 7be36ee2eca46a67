#pragma once
// The terminal front end's command line:
//   --container DIR                 the app container (else the environment's choice)
//   --bundle DIR                    the main bundle (else "<executable>.bundle")
//   --notifications allow|deny      the notification permission, decided beforehand
//   --device-token HEX              the device token that registration answers
//   --script FILE                   commands to run before those from standard input
//   --help                          print the usage and exit

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace terminal {

struct Options {
    std::optional<std::string> container;
    std::optional<std::string> bundle;
    std::optional<bool> notificationsAllowed;
    std::optional<foundation::Data> deviceToken;
    std::optional<std::string> script;
    bool help = false;
};

// The options, or nullopt with `error` set to what is wrong.
std::optional<Options> parseOptions(int argc, char** argv, std::string& error);

const char* usageText();

}  // namespace terminal
