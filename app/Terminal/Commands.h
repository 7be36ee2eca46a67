#pragma once
// terminal::Commands: carries out a person's line commands on the main thread, as
// touches, typing and deliveries would. What cannot be done (a disabled action, an
// untouchable control, a tab change under an alert, an unknown name) is refused with
// a "ui| " line saying why; an unknown command likewise. All on the main thread.
//
//   show                          the whole screen
//   tab <index|title>             select a tab
//   tap <control>                 touch a control (or a view with a tap gesture)
//   type <field> <text>           one edit per character, through the field's delegate
//   paste <field> <text>          one edit with the whole text
//   backspace <field> [n]         delete the last character, n times (at most as many as there are)
//   press <action title>          an action of the open alert
//   push fg|tap <json | @file>    a remote notification, arriving in front or tapped (a file
//                                 of at most 1 MiB)
//   allow | deny                  answer the permission prompt
//   corvane dialog answer|never   whether the framework answers pushes
//   corvane confirm server|never|empty|status <text>|error <text>
//                                 how the framework answers confirmations (empty: no status, no error)
//   help
// A field is named as a control is; in an alert by index ("0"), placeholder or "field".
// Names and texts may be quoted with double quotes.

#include <memory>
#include <string>

#include "app/Terminal/Display.h"

namespace terminal {

class Commands {
public:
    explicit Commands(std::shared_ptr<Display> display) : display_(std::move(display)) {}

    // Carries out one command (not wait, await, idle or quit, which the reader handles).
    void execute(const std::string& line);
    // Prints "refused: <why>" and remembers that a command was refused.
    void refuse(const std::string& why);
    // Whether any command was refused or unknown so far.
    bool refusedAny() const { return refusedAny_; }

    static const char* helpText();

private:
    void tab(const std::string& argument);
    void tap(const std::string& name);
    void edit(const std::string& verb, const std::string& arguments);
    void press(const std::string& title);
    void push(const std::string& arguments);
    void answerPrompt(bool allowed);
    void corvane(const std::string& arguments);

    std::shared_ptr<Display> display_;
    bool refusedAny_ = false;
};

// Splits "verb rest": the first word and the rest of the line without its leading blanks.
std::pair<std::string, std::string> splitFirstWord(const std::string& line);
// A leading double-quoted token (quotes removed) or the first word, and the rest.
std::pair<std::string, std::string> splitToken(const std::string& text);
// The text without surrounding double quotes, if it has both.
std::string unquoted(const std::string& text);

}  // namespace terminal
