/*
 * Carries out one typed command against the app's live views, alert, notification centre or
 * Corvane framework. The execute method splits off the verb and hands the rest of the line to a
 * private method, which checks its preconditions first and acts last. Failures print a line and
 * set a flag that is not cleared again, so one bad command marks the whole run. An open alert
 * comes first: tab and tap are refused under it, while edit and press work on it.
 */
#include "app/Terminal/Commands.h"

#include <algorithm>
#include <fstream>
#include <string_view>

#include "app/Characters.h"
#include "app/Terminal/Rendering.h"
#include "app/Terminal/Screen.h"
#include "app/Terminal/ViewLookup.h"
#include "platform/corvane/CorvaneSDK.h"
#include "platform/foundation/FileManager.h"
#include "platform/foundation/Text.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIGestureRecognizer.h"
#include "platform/usernotifications/UNUserNotificationCenter.h"

namespace terminal {
namespace {

// A push payload read from a file is at most this long (real pushes are far smaller).
constexpr size_t kLargestPushFile = 1 << 20;

// The keys of a keyboard that has only some; nullptr when it has every character.
const char* keysOf(uikit::UIKeyboardType type) {
    switch (type) {
        case uikit::UIKeyboardType::NumberPad: return "0123456789";
        case uikit::UIKeyboardType::PhonePad: return "0123456789+*#,;";
        case uikit::UIKeyboardType::DecimalPad: return "0123456789.";
        default: return nullptr;
    }
}

// Words for the refusal in edit. Keep the cases in step with keysOf: a type that has keys there
// but no case here would be reported as "the keyboard".
std::string keyboardDescription(uikit::UIKeyboardType type) {
    switch (type) {
        case uikit::UIKeyboardType::NumberPad: return "the number pad";
        case uikit::UIKeyboardType::PhonePad: return "the phone pad";
        case uikit::UIKeyboardType::DecimalPad: return "the decimal pad";
        default: return "the keyboard";
    }
}

// The recognisers that a tap on the view reaches: its own, else its nearest ancestor's.
std::vector<std::shared_ptr<uikit::UIGestureRecognizer>> recognizersFor(std::shared_ptr<uikit::UIView> view) {
    // The walk stops at the first view that has a recogniser of whatever kind, so recognisers
    // further out are not added to the result.
    for (; view; view = view->superview()) {
        if (!view->gestureRecognizers().empty()) return view->gestureRecognizers();
    }
    return {};
}

}  // namespace

// Only spaces and tabs separate words, and trailing blanks stay in the rest: "  tab 1 " has its
// word at 2 to 4 and its rest from 6, giving "tab" and "1 ". A blank line gives two empty strings.
std::pair<std::string, std::string> splitFirstWord(const std::string& line) {
    size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) return {};
    size_t end = line.find_first_of(" \t", start);
    if (end == std::string::npos) return {line.substr(start), ""};
    size_t rest = line.find_first_not_of(" \t", end);
    return {line.substr(start, end - start), rest == std::string::npos ? "" : line.substr(rest)};
}

std::pair<std::string, std::string> splitToken(const std::string& text) {
    if (!text.empty() && text.front() == '"') {
        // For `"a b" c` the closing quote is at 4, so the token is the three characters from 1, `a
        // b`, and the rest starts at 6. With no closing quote the text is split at the first
        // blank, and the opening quote stays in the token.
        size_t close = text.find('"', 1);
        if (close != std::string::npos) {
            size_t rest = text.find_first_not_of(" \t", close + 1);
            return {text.substr(1, close - 1), rest == std::string::npos ? "" : text.substr(rest)};
        }
    }
    return splitFirstWord(text);
}

std::string unquoted(const std::string& text) {
    // The size test keeps a single quote character from counting as both the opening and the
    // closing one. Quotes inside the text stay.
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
    return text;
}

const char* Commands::helpText() {
    // Printed as one line. The pieces are joined into one literal, so each must end with its own
    // blank. It also lists wait, await, idle and quit, which CommandReader handles before execute
    // is reached.
    return "commands: show | tab <index|title> | tap <control> | type <field> <text> | paste <field> <text> | "
           "backspace <field> [n] | press <action> | push fg|tap <json|@file> | allow | deny | "
           "corvane dialog answer|never | corvane confirm server|never|empty|status <text>|error <text> | "
           "wait <seconds> | await push | idle | quit. "
           "The next command is read once the app has settled (nothing in flight, the main queue empty); "
           "`await push` waits for a push from the push gateway, `wait` lets time pass. "
           "A control or field is named by its accessibility identifier, a button's title, a label's text or a "
           "field's placeholder (as `show` lists them; case aside); in an alert a field is named by its index, "
           "its placeholder or \"field\". Quote names and texts that hold blanks.";
}

// Public because CommandReader reports its own refusals here too, which puts them under the same
// flag. It returns void, so a void method can refuse and leave in one statement.
void Commands::refuse(const std::string& why) {
    refusedAny_ = true;
    display_->line("refused: " + why);
}

void Commands::execute(const std::string& line) {
    auto [verb, arguments] = splitFirstWord(line);
    // Blank lines and lines whose first word begins with # do nothing and do not count as refused.
    if (verb.empty() || verb.front() == '#') return;
    if (verb == "show") {
        display_->show();
    } else if (verb == "tab") {
        tab(unquoted(arguments));
    } else if (verb == "tap") {
        tap(unquoted(arguments));
    } else if (verb == "type" || verb == "paste" || verb == "backspace") {
        // The arguments go on with their quotes, because edit must still separate the field from
        // the text. The commands that take a single name strip the quotes from the whole rest, so
        // `tap Save all` works unquoted.
        edit(verb, arguments);
    } else if (verb == "press") {
        press(unquoted(arguments));
    } else if (verb == "push") {
        push(arguments);
    } else if (verb == "allow" || verb == "deny") {
        answerPrompt(verb == "allow");
    } else if (verb == "corvane") {
        corvane(arguments);
    } else if (verb == "help") {
        display_->line(helpText());
    } else {
        // Sets the flag directly instead of calling refuse, because this line has no "refused: "
        // prefix.
        refusedAny_ = true;
        display_->line("unknown command " + quoted(verb) + " (try help)");
    }
}

void Commands::tab(const std::string& argument) {
    auto tabs = tabBar();
    if (!tabs) return refuse("there is no tab bar");
    if (auto alert = openAlert())
        return refuse("the tab bar is covered by the alert " + quoted(alert->title().value_or("")));
    const auto& controllers = tabs->viewControllers();
    for (size_t index = 0; index < controllers.size(); ++index) {
        const auto& title = controllers[index]->tabBarItem().title;
        bool byTitle = title && foundation::caseInsensitiveCompare(*title, argument) == 0;
        // Title and index are compared tab by tab and the first match wins: with a tab titled "2"
        // at index 0, `tab 2` selects index 0. The index is compared as text, so "1" matches but
        // "01" does not. A tab without a title can be reached only by its index.
        if (byTitle || argument == std::to_string(index)) {
            // Naming the current tab leaves the selection untouched and prints the tab bar, so the
            // command still has an answer.
            if (index == tabs->selectedIndex()) {
                display_->line(renderTabBar(*tabs));
            } else {
                tabs->setSelectedIndex(index);
            }
            return;
        }
    }
    refuse("no tab " + quoted(argument));
}

void Commands::tap(const std::string& name) {
    if (auto alert = openAlert()) return refuse("the alert " + quoted(alert->title().value_or("")) + " is open");
    auto controller = visibleController();
    // With no visible controller the view stays null and is reported like an unknown name.
    auto view = controller ? findView(controller->view(), name) : nullptr;
    if (!view) return refuse("nothing named " + quoted(name) + " on screen");
    if (!view->isShownOnScreen()) return refuse(quoted(name) + " is hidden");
    if (!view->takesTouches()) return refuse(quoted(name) + " takes no touches");
    if (auto control = std::dynamic_pointer_cast<uikit::UIControl>(view)) {
        if (!control->isEnabled()) return refuse(quoted(name) + " is disabled");
        // A text field is a control too, so it must be picked out before the general case: a tap
        // makes it first responder and sends no touch event.
        if (auto field = std::dynamic_pointer_cast<uikit::UITextField>(control)) {
            field->becomeFirstResponder();
            display_->line(describeField(*field));
            return;
        }
        control->sendActionsForControlEvents(uikit::UIControlEventTouchUpInside);
        return;
    }
    // Reached only by views that are not controls, since each control case above returns.
    auto recognizers = recognizersFor(view);
    if (recognizers.empty()) return refuse(quoted(name) + " does nothing when tapped");
    for (const auto& recognizer : recognizers) {
        if (auto tapRecognizer = std::dynamic_pointer_cast<uikit::UITapGestureRecognizer>(recognizer)) {
            tapRecognizer->recognizeTap();
        }
    }
}

void Commands::edit(const std::string& verb, const std::string& arguments) {
    auto [name, text] = splitToken(arguments);
    std::shared_ptr<uikit::UITextField> field;
    // An open alert hides the screen behind it from this command: the name is looked up among the
    // alert's fields only. The hidden and touch checks apply only to fields on the screen.
    if (auto alert = openAlert()) {
        field = findAlertField(*alert, name);
        if (!field) return refuse("the alert " + quoted(alert->title().value_or("")) + " has no field " + quoted(name));
    } else {
        auto controller = visibleController();
        field =
            std::dynamic_pointer_cast<uikit::UITextField>(controller ? findView(controller->view(), name) : nullptr);
        if (!field) return refuse("no text field named " + quoted(name) + " on screen");
        if (!field->isShownOnScreen()) return refuse(quoted(name) + " is hidden");
        if (!field->takesTouches()) return refuse(quoted(name) + " takes no touches");
    }
    // Applies to alert and screen fields alike. The settings screen's name and phone number fields
    // are disabled, so edits to them end here.
    if (!field->isEnabled()) return refuse(quoted(name) + " is disabled");

    if (verb == "backspace") {
        // More deletions than the field has characters change nothing more.
        const long long asked = text.empty() ? 1 : foundation::intValue(text);
        const auto characters = foundation::graphemeCount(field->text().value_or(""));
        // The sign is tested before std::min converts to unsigned, where -2 would become a huge
        // number and delete the whole text. With five characters, 9 gives 5 deletions and -2 gives
        // none. Characters are counted as graphemes, so one made of several bytes counts once.
        const auto times = asked <= 0 ? 0 : std::min<unsigned long long>(asked, characters);
        for (unsigned long long i = 0; i < times; ++i) field->deleteBackward();
    } else if (verb == "paste") {
        // Pasted text is not checked against the keyboard's keys.
        field->insertText(unquoted(text));
    } else {
        const char* keys = keysOf(field->keyboardType());
        for (const auto& character : charactersOf(unquoted(text))) {
            // Every key in the lists is a single byte, so a longer character is refused before its
            // first byte is looked up. Typing stops at the first missing key and keeps what went
            // before: "12a3" on the number pad inserts 1 and 2, refuses a and does not try 3.
            if (keys &&
                (character.size() != 1 || std::string_view(keys).find(character[0]) == std::string_view::npos)) {
                refuse(quoted(character) + " is not on " + keyboardDescription(field->keyboardType()));
                break;
            }
            field->insertText(character);
        }
    }
    // Also printed after a refused character, to show what the field holds by then.
    display_->line(describeField(*field));
}

void Commands::press(const std::string& title) {
    auto alert = openAlert();
    if (!alert) return refuse("no alert is open");
    auto action = findAction(*alert, title);
    if (!action) return refuse("the alert has no action " + quoted(title));
    if (!action->isEnabled()) return refuse(quoted(action->title().value_or("")) + " is disabled");
    alert->tapAction(action);
}

void Commands::push(const std::string& arguments) {
    auto [how, payloadText] = splitFirstWord(arguments);
    if (how != "fg" && how != "tap") return refuse("push needs fg or tap");
    // Taken as it stands, without unquoted, because JSON has double quotes of its own. A leading @
    // cannot begin valid JSON, so it can mark a file name.
    std::string json = payloadText;
    if (!json.empty() && json.front() == '@') {
        const std::string path = json.substr(1);
        std::ifstream file(path, std::ios::binary);
        if (!file) return refuse("cannot read " + quoted(path));
        // Read one byte past the limit to tell a payload that fits from one that does not
        // (or from an endless file such as /dev/zero).
        json.assign(kLargestPushFile + 1, '\0');
        file.read(json.data(), std::streamsize(json.size()));
        // A file shorter than the buffer ends the read with the end-of-file and fail bits set,
        // which is the normal case, so only bad() counts as an error. The byte count then cuts off
        // the unused zeros: a 300-byte file leaves 300 bytes. Exactly 1048576 bytes pass, and
        // 1048577 are refused.
        if (file.bad()) return refuse("cannot read " + quoted(path));
        json.resize(size_t(file.gcount()));
        if (json.size() > kLargestPushFile) {
            return refuse(quoted(path) + " holds more than " + std::to_string(kLargestPushFile) + " bytes");
        }
    }
    foundation::Error error;
    auto payload = foundation::Value::fromJSON(json, &error);
    // Valid JSON of another kind, such as an array, is refused too; the dictionary is dereferenced
    // below and needs this check. The first check in this method leaves "tap" as the only other
    // value of how.
    if (!payload || !payload->isDictionary()) return refuse("the push payload is not a JSON object");
    usernotifications::UNUserNotificationCenter::currentNotificationCenter()->deliverRemoteNotification(
        *payload->dictionary(),
        how == "fg" ? usernotifications::RemoteDelivery::ArrivedInFront : usernotifications::RemoteDelivery::Tapped);
}

void Commands::answerPrompt(bool allowed) {
    // A false result is reported as there being no prompt to answer.
    if (!usernotifications::UNUserNotificationCenter::currentNotificationCenter()->answerPrompt(allowed)) {
        refuse("no permission prompt is open");
    }
}

void Commands::corvane(const std::string& arguments) {
    auto [what, rest] = splitFirstWord(arguments);
    auto [mode, text] = splitFirstWord(rest);
    if (what == "dialog" && (mode == "answer" || mode == "never")) {
        corvane::CorvaneSDK::setAnswersPushes(mode == "answer");
    } else if (what == "confirm" && mode == "server") {
        // Removes the override, whereas "empty" below installs one that carries neither status nor
        // error.
        corvane::CorvaneSDK::setConfirmationOverride(std::nullopt);
    } else if (what == "confirm" && mode == "never") {
        corvane::CorvaneSDK::setConfirmationOverride(corvane::ConfirmationOverride::neverAnswering());
    } else if (what == "confirm" && mode == "empty") {
        corvane::CorvaneSDK::setConfirmationOverride(
            corvane::ConfirmationOverride::answering(std::nullopt, std::nullopt));
    } else if (what == "confirm" && mode == "status" && !text.empty()) {
        corvane::CorvaneSDK::setConfirmationOverride(
            corvane::ConfirmationOverride::answering(unquoted(text), std::nullopt));
    } else if (what == "confirm" && mode == "error" && !text.empty()) {
        corvane::CorvaneSDK::setConfirmationOverride(
            corvane::ConfirmationOverride::answering(std::nullopt, unquoted(text)));
    } else {
        return refuse("corvane dialog answer|never, or corvane confirm server|never|empty|status <text>|error <text>");
    }
    // Reached only when a setting was changed, and repeats the arguments as typed.
    display_->line("corvane " + arguments);
}

}  // namespace terminal
