/*
 * Collects a program's options as named reader functions, then walks argv once and hands each
 * value to the reader of its name. The typed forms are all reduced to one stored function that
 * captures its target by reference, so they have to be added before parse runs. A wrong word stops
 * the walk through refuse, and targets written before it keep their new values.
 */
#include "platform/foundation/CommandLine.h"

#include <charconv>
#include <cmath>
#include <iostream>

#include "platform/foundation/Version.h"

namespace foundation {

std::optional<double> decimalNumber(const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
    // from_chars skips no leading space or "+" and ignores the locale. An early stop refuses
    // "1.5x", the error refuses "1e999", and the finite test is needed because "inf" and "nan" do
    // parse.
    if (text.empty() || error != std::errc() || stop != end || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<long long> decimalInteger(const std::string& text) {
    long long value = 0;
    const char* end = text.data() + text.size();
    // The base is 10, so "0x10" stops at the "x" and is refused below. A number too large for long
    // long sets the error.
    auto [stop, error] = std::from_chars(text.data(), end, value);
    if (text.empty() || error != std::errc() || stop != end) return std::nullopt;
    return value;
}

CommandLine::CommandLine(std::string program, std::string usage, std::string help)
    : program_(std::move(program)), usage_(std::move(usage)), help_(std::move(help)) {
    if (help_.starts_with('\n')) help_.erase(0, 1);
}

CommandLine& CommandLine::flag(const std::string& name, bool& target) {
    // The assignment is also the answer: it sets the target and returns true, so a flag's reader
    // never refuses.
    options_.push_back({name, false, [&target](const std::string&) { return target = true; }});
    return *this;
}

CommandLine& CommandLine::option(const std::string& name, std::function<bool(const std::string&)> read) {
    options_.push_back({name, true, std::move(read)});
    return *this;
}

CommandLine& CommandLine::text(const std::string& name, std::string& target) {
    return option(name, [&target](const std::string& value) {
        target = value;
        return !value.empty();
    });
}

CommandLine& CommandLine::text(const std::string& name, std::optional<std::string>& target) {
    return option(name, [&target](const std::string& value) {
        target = value;
        return !value.empty();
    });
}

CommandLine& CommandLine::number(const std::string& name, double& target, double minimum, double maximum) {
    return option(name, [&target, minimum, maximum](const std::string& value) {
        auto number = decimalNumber(value);
        // Both bounds are allowed values. The target is written only after this test, so a refused
        // number leaves the default in place.
        if (!number || *number < minimum || *number > maximum) return false;
        target = *number;
        return true;
    });
}

CommandLine& CommandLine::integer(const std::string& name, long long& target, long long minimum, long long maximum) {
    return option(name, [&target, minimum, maximum](const std::string& value) {
        auto number = decimalInteger(value);
        if (!number || *number < minimum || *number > maximum) return false;
        target = *number;
        return true;
    });
}

// The target stays empty when the option is not given, so the program can tell that from any
// number.
CommandLine& CommandLine::integer(const std::string& name, std::optional<long long>& target, long long minimum,
                                  long long maximum) {
    return option(name, [&target, minimum, maximum](const std::string& value) {
        auto number = decimalInteger(value);
        if (!number || *number < minimum || *number > maximum) return false;
        target = number;
        return true;
    });
}

CommandLine& CommandLine::operands(std::vector<std::string>& target) {
    operands_ = &target;
    return *this;
}

// The pointer leads into options_, so it holds only until another option is added. The first match
// wins, so a second option of the same name would never be reached.
const CommandLine::Option* CommandLine::find(const std::string& name) const {
    for (const auto& option : options_) {
        if (option.name == name) return &option;
    }
    return nullptr;
}

std::optional<int> CommandLine::parse(int argc, const char* const* argv, int first) {
    for (int i = first; i < argc; ++i) {
        const std::string word = argv[i];
        // Words are handled in order, so a wrong word before "--help" ends the parse first, and a
        // "--help" right after an option that wants a value is taken as that value.
        if (word == "--help" || word == "-h") {
            std::cout << usage_ << (help_.empty() ? "" : "\n\n") << help_ << std::endl;
            return 0;
        }
        if (word == "--version") {
            std::cout << program_ << " " << projectVersion() << " (commit " << sourceCommit() << ")" << std::endl;
            return 0;
        }
        // A lone "--" passes this test and is looked up like an option; it does not mark the end
        // of the options.
        if (!word.starts_with("--")) {
            if (!operands_) return refuse("unexpected argument " + word);
            operands_->push_back(word);
            continue;
        }
        const size_t equals = word.find('=');
        // Without "=" the count is npos and the whole word is the name. The split is at the first
        // "=", so "--name=a=b" gives the value "a=b".
        const std::string name = word.substr(0, equals);
        const Option* option = find(name);
        if (!option) return refuse("unknown option " + name);
        if (!option->takesValue) {
            if (equals != std::string::npos) return refuse(name + " takes no value");
            (void)option->read("");
            continue;
        }
        std::string value;
        if (equals != std::string::npos) {
            value = word.substr(equals + 1);
        } else if (i + 1 < argc) {
            // Takes the next word whatever it starts with, which lets negative numbers through,
            // and steps i so that it is not read again as an operand.
            value = argv[++i];
        } else {
            return refuse("missing value after " + name);
        }
        if (!option->read(value)) return refuse("bad value for " + name + ": \"" + value + "\"");
    }
    return std::nullopt;
}

int CommandLine::refuse(const std::string& message) const {
    std::cerr << program_ << ": " << message << "\n" << usage_ << std::endl;
    return 2;
}

}  // namespace foundation
