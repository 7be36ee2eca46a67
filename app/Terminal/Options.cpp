#include "app/Terminal/Options.h"

#include <cctype>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/Terminal/HelpFile.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/CommandLine.h"

namespace terminal {
namespace {

constexpr std::string_view kHelpFile = kAppHelpFile;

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

// help.txt is what --help prints: the usage line, a blank line, the help and a line break.
const char* usageText() {
    static const std::string usage = std::string(kHelpFile.substr(0, kHelpFile.find("\n\n")));
    return usage.c_str();
}

const char* helpText() {
    static const std::string help = [] {
        std::string_view text = kHelpFile.substr(kHelpFile.find("\n\n") + 2);
        if (text.ends_with('\n')) text.remove_suffix(1);
        return std::string(text);
    }();
    return help.c_str();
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
