#include "app/Terminal/Options.h"

#include <cctype>

namespace terminal {
namespace {

std::optional<foundation::Data> bytesOfHex(const std::string& hex) {
    if (hex.empty() || hex.size() % 2 != 0) return std::nullopt;
    foundation::Data bytes;
    for (size_t i = 0; i < hex.size(); i += 2) {
        if (!std::isxdigit(static_cast<unsigned char>(hex[i])) || !std::isxdigit(static_cast<unsigned char>(hex[i + 1]))) {
            return std::nullopt;
        }
        bytes.push_back(uint8_t(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

}  // namespace

const char* usageText() {
    return "usage: verification-app [--container DIR] [--bundle DIR] [--notifications allow|deny] "
           "[--device-token HEX] [--script FILE] [--help]";
}

std::optional<Options> parseOptions(int argc, char** argv, std::string& error) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        std::string option = argv[i];
        if (option == "--help" || option == "-h") {
            options.help = true;
            continue;
        }
        if (i + 1 >= argc) {
            error = "missing value after " + option;
            return std::nullopt;
        }
        std::string value = argv[++i];
        if (option == "--container") {
            options.container = value;
        } else if (option == "--bundle") {
            options.bundle = value;
        } else if (option == "--script") {
            options.script = value;
        } else if (option == "--notifications" && (value == "allow" || value == "deny")) {
            options.notificationsAllowed = value == "allow";
        } else if (option == "--device-token" && bytesOfHex(value)) {
            options.deviceToken = bytesOfHex(value);
        } else {
            error = "bad option " + option + " " + value;
            return std::nullopt;
        }
    }
    return options;
}

}  // namespace terminal
