#pragma once
// The terminal front end's command line (read as foundation::CommandLine reads every
// program's):
//   --container DIR                 the app container (else the environment's choice)
//   --bundle DIR                    the main bundle (else VED_BUNDLE, else "<executable>.bundle")
//   --notifications allow|deny      the notification permission, decided beforehand
//   --device-token HEX              the device token that registration answers
//   --script FILE                   commands to run before those from standard input
//   --hang-seconds N                how long a command waits for the app to settle, or for a
//                                   push, before it is taken for a hang (60 unless given)
//   --virtual-clock                 time moves only when a `wait` line moves it, so that toasts
//                                   and timers go at the same step of a script on any machine
//   --help                          print the usage and the help and exit
//   --version                       print the version and the commit and exit

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace terminal {

struct Options {
    static constexpr double kDefaultHangSeconds = 60;

    std::optional<std::string> container;
    std::optional<std::string> bundle;
    std::optional<bool> notificationsAllowed;
    std::optional<foundation::Data> deviceToken;
    std::optional<std::string> script;
    double hangSeconds = kDefaultHangSeconds;
    bool virtualClock = false;
};

// Reads the command line into `options`. Nothing when the app goes on; else the status it
// ends with, the usage or what is wrong already printed (0 after --help, 2 for a wrong word,
// or for a bundle folder it cannot use, named by --bundle or by VED_BUNDLE).
[[nodiscard]] std::optional<int> parseOptions(int argc, char** argv, Options& options);

// Both come from app/Terminal/help.txt, which is what --help prints (so `./dev run --help` needs no build).
const char* usageText();
// What --help prints after the usage: how the app runs, its container and its exit statuses.
const char* helpText();

}  // namespace terminal
