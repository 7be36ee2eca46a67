#include "app/Terminal/Options.h"

#include <cctype>
#include <cstdlib>

#include "platform/foundation/Bundle.h"
#include "platform/foundation/CommandLine.h"

namespace terminal {
namespace {

// Longer than any round by hand or test waits: a bound that keeps the deadlines finite.
constexpr double kLongestHang = 86'400;

std::optional<foundation::Data> bytesOfHex(const std::string& hex) {
    if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
    foundation::Data bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(hex[i])) ||
            !std::isxdigit(static_cast<unsigned char>(hex[i + 1]))) {
            return std::nullopt;
        }
        bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// The main bundle's folder as the platform will take it: --bundle, else VED_BUNDLE when it is set and not empty
// (else the build's own bundle, which needs no check); with where the name came from, as a refusal says it.
struct NamedBundle {
    std::string folder;
    std::string source;
};
std::optional<NamedBundle> namedBundle(const Options& options) {
    if (options.bundle) return NamedBundle{*options.bundle, ""};
    const char* variable = std::getenv("VED_BUNDLE");
    if (variable && *variable) return NamedBundle{variable, " (VED_BUNDLE)"};
    return std::nullopt;
}

}  // namespace

const char* usageText() {
    return "usage: verification-app [--container DIR] [--bundle DIR] [--notifications allow|deny] "
           "[--device-token HEX] [--script FILE] [--hang-seconds N] [--virtual-clock] [--help]";
}

const char* helpText() {
    return R"help(
The verification test app in a terminal: it shows its screens as "ui| " lines and reads
commands from the --script FILE and then standard input (`help` lists them). It ends when
the app quits: `quit` or the end of the input.

The app container is --container DIR, else VED_CONTAINER, else the per-user default
($XDG_DATA_HOME/vediriri/container); the keychain is "<container>.keychain" beside it. The
app holds the container's lock while it runs: a second app, sdk-host or measurement-probe
on the same container ends at once.

The main bundle (the app's Info.plist, which names its scene and screens) is the folder
"verification-app.bundle" beside the program, which the build makes; --bundle DIR (or
VED_BUNDLE, when it is set and not empty) names another one. A bundle named either way
that is not a folder holding a readable Info.plist is refused, naming it and what is wrong.

Exit statuses: 0 when every command was taken, 1 when a command of the script or the input
was refused or unknown, 2 for a bad command line (a --bundle or VED_BUNDLE folder it cannot
use among it), 5 when another process holds the container, 6 when the container cannot be
used (a file in its place, a folder where its lock cannot be written).)help";
}

std::optional<int> parseOptions(int argc, char** argv, Options& options) {
    foundation::CommandLine commandLine("verification-app", usageText(), helpText());
    commandLine.text("--container", options.container)
        .text("--bundle", options.bundle)
        .text("--script", options.script)
        .number("--hang-seconds", options.hangSeconds, 0.001, kLongestHang)
        .flag("--virtual-clock", options.virtualClock)
        .option("--notifications",
                [&options](const std::string& value) {
                    if (value != "allow" && value != "deny") return false;
                    options.notificationsAllowed = value == "allow";
                    return true;
                })
        .option("--device-token", [&options](const std::string& value) {
            options.deviceToken = bytesOfHex(value);
            return options.deviceToken.has_value();
        });
    if (auto status = commandLine.parse(argc, argv)) return status;
    // A folder without the app's Info.plist would start an app with no screens at all, whichever of the two named it.
    if (auto named = namedBundle(options)) {
        if (auto problem = foundation::Bundle::problemWithFolder(named->folder)) {
            return commandLine.refuse("cannot use the bundle " + named->folder + named->source + ": " + *problem);
        }
    }
    return std::nullopt;
}

}  // namespace terminal
