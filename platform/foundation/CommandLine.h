#pragma once
// foundation::CommandLine: a program's command line, read the same way by every program of
// the system (the app and the test tools):
//   --help, -h                 the usage and then the help (what the program does, prints,
//                              reads and answers) on standard output; the program ends with 0
//   --version                  "<program> <version> (commit <commit>)" on standard output
//                              (Version.h); the program ends with 0
//   --NAME VALUE, --NAME=VALUE an option that takes a value (a flag takes none: --NAME)
//   any other word starting "--" an unknown option
//   other words                operands, in order, where the program takes them (a
//                              single-dash word such as "-VEDDebugEnabled" is one)
// A wrong option, a missing or refused value, or an operand the program does not take
// prints "<program>: <what is wrong>" and the usage on standard error, and the program
// ends with 2.
//
// Made, filled and parsed on one thread (main's); the targets it writes must outlive parse().

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace foundation {

class CommandLine {
public:
    // `usage` is the whole usage text ("usage: <program> ..."), without a final newline; `help`
    // (may be empty) follows it after --help, also without a final newline. A line break that
    // begins `help` is dropped, so that a raw string may start on the line after its opening.
    CommandLine(std::string program, std::string usage, std::string help = {});

    // A flag: --name sets `target`.
    CommandLine& flag(const std::string& name, bool& target);
    // An option with a value, handed to `read`, which answers false for a value it refuses.
    CommandLine& option(const std::string& name, std::function<bool(const std::string& value)> read);
    // A non-empty text.
    CommandLine& text(const std::string& name, std::string& target);
    CommandLine& text(const std::string& name, std::optional<std::string>& target);
    // A decimal number within [minimum, maximum] (no "nan", no trailing characters).
    CommandLine& number(const std::string& name, double& target, double minimum, double maximum);
    // A decimal integer within [minimum, maximum].
    CommandLine& integer(const std::string& name, long long& target, long long minimum, long long maximum);
    CommandLine& integer(const std::string& name, std::optional<long long>& target, long long minimum,
                         long long maximum);
    // Operands are kept in `target`; without this call any operand is refused.
    CommandLine& operands(std::vector<std::string>& target);

    // Reads argv[first] onwards. Nothing when the program goes on; else the status it ends
    // with, what it prints already printed: 0 after --help, 2 after a wrong word.
    [[nodiscard]] std::optional<int> parse(int argc, const char* const* argv, int first = 1);

    // Whether `name` ("--bundle") is one of the options added: a program may tell a misspelt one.
    [[nodiscard]] bool takes(const std::string& name) const { return find(name) != nullptr; }

    // For what only the program can check after parse() (a missing option, a wrong number of
    // operands, options that do not go together): prints as a wrong word does; answers 2.
    [[nodiscard]] int refuse(const std::string& message) const;

private:
    struct Option {
        std::string name;
        bool takesValue;
        std::function<bool(const std::string&)> read;  // the value, or "" for a flag
    };
    const Option* find(const std::string& name) const;

    std::string program_;
    std::string usage_;
    std::string help_;
    std::vector<Option> options_;
    std::vector<std::string>* operands_ = nullptr;
};

// Strict readers of a whole word, shared with the programs' own values; nothing for
// anything else (empty, trailing characters, out of range, "nan").
std::optional<double> decimalNumber(const std::string& text);
std::optional<long long> decimalInteger(const std::string& text);

}  // namespace foundation
