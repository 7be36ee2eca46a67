/*
 * Turns views, controllers and alerts into lines of text without changing them. describeView()
 * picks the wording by the view's dynamic type and appends the traits that all kinds share;
 * renderTree() applies it recursively through renderInto() and uses an empty description as the
 * sign that a view gets no line of its own. Text fields go through describeField() both in a tree
 * and in an alert, so secure text is masked in either place. The functions keep no state between
 * calls.
 */
#include "app/Terminal/Rendering.h"

#include <cxxabi.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "platform/foundation/Text.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIImageView.h"
#include "platform/uikit/UILabel.h"

namespace terminal {
std::string quoted(const std::string& text) { return "\"" + text + "\""; }

namespace {

// Writes two decimals and then trims: 8 goes from "8.00" to "8", and 12.5 from "12.50" to "12.5".
// The zeros stop at the decimal point, so 100 stays "100" and does not shrink to "1".
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    std::string out = text;
    while (out.back() == '0') out.pop_back();
    if (out.back() == '.') out.pop_back();
    return out;
}

const char* keyboardName(uikit::UIKeyboardType type) {
    switch (type) {
        case uikit::UIKeyboardType::Default: return "default";
        case uikit::UIKeyboardType::ASCIICapable: return "ascii";
        case uikit::UIKeyboardType::NumbersAndPunctuation: return "numbers-and-punctuation";
        case uikit::UIKeyboardType::URL: return "url";
        case uikit::UIKeyboardType::NumberPad: return "number-pad";
        case uikit::UIKeyboardType::PhonePad: return "phone-pad";
        case uikit::UIKeyboardType::NamePhonePad: return "name-phone-pad";
        case uikit::UIKeyboardType::EmailAddress: return "email";
        case uikit::UIKeyboardType::DecimalPad: return "decimal-pad";
    }
    // Reached by a value that none of the cases names, so the caller gets a printable word and
    // never a null pointer.
    return "other";
}

// What every kind of view shares: identifier, colour, corners, state, accessibility label.
std::string commonTraits(const uikit::UIView& view) {
    std::string out;
    // A fully transparent background is left out, as it shows nothing.
    if (const auto& color = view.backgroundColor(); color && color->alpha() > 0) out += " bg " + color->description();
    if (view.layer().cornerRadius() > 0) out += " radius " + number(view.layer().cornerRadius());
    if (auto* control = dynamic_cast<const uikit::UIControl*>(&view); control && !control->isEnabled()) {
        out += " (disabled)";
    }
    // Only controls and views with gesture recognizers get this mark, because there a touch would
    // otherwise do something; a plain view with interaction off prints no note.
    if (!view.isUserInteractionEnabled() &&
        (dynamic_cast<const uikit::UIControl*>(&view) || !view.gestureRecognizers().empty())) {
        out += " (no touch)";
    }
    if (!view.gestureRecognizers().empty()) out += " (tap)";
    if (const auto& label = view.accessibilityLabel()) out += " a11y " + quoted(*label);
    return out;
}

std::string identifierPart(const uikit::UIView& view) {
    const auto& identifier = view.accessibilityIdentifier();
    return identifier ? " [" + *identifier + "]" : "";
}

void renderInto(const uikit::UIView& view, int depth, std::vector<std::string>& lines) {
    // Returning before the children are visited drops the whole subtree, even children that are
    // not hidden themselves.
    if (view.isHidden()) return;
    std::string line = describeView(view);
    // A view without a line passes its own depth on, so plain containers add no indentation: a
    // label inside an unnamed container at depth 1 is printed with two spaces, not four.
    int childDepth = depth;
    if (!line.empty()) {
        lines.push_back(std::string(size_t(depth) * 2, ' ') + line);
        childDepth = depth + 1;
    }
    for (const auto& child : view.subviews()) renderInto(*child, childDepth, lines);
}

}  // namespace

std::string classNameOf(const std::type_info& type) {
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so the pointer must be released with free
    // and not with delete.
    std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                          &std::free);
    // When demangling fails the raw type name is used, so the result is still a name.
    std::string name = status == 0 && demangled ? demangled.get() : type.name();
    // Keeps what follows the last "::", so terminal::Display becomes Display.
    if (auto colon = name.rfind("::"); colon != std::string::npos) name = name.substr(colon + 2);
    return name;
}

std::string describeField(const uikit::UITextField& field) {
    std::string text = field.text().value_or("");
    if (field.isSecureTextEntry()) {
        std::string bullets;
        // One bullet stands for each grapheme, so the line shows how long a secure text is but not
        // its characters, and a character made of several bytes counts once.
        for (size_t i = 0; i < foundation::graphemeCount(text); ++i) bullets += "\xE2\x80\xA2";
        text = bullets;
    }
    // The optional is asked again because the local text is "" both for a missing and for an empty
    // text; the first prints (no text), the second a pair of quotes.
    std::string line = "field" + identifierPart(field) + " " + (field.text() ? quoted(text) : "(no text)");
    if (const auto& placeholder = field.placeholder()) line += " placeholder " + quoted(*placeholder);
    line += std::string(" keyboard ") + keyboardName(field.keyboardType());
    if (field.isSecureTextEntry()) line += " secure";
    // A left view whose mode is Never is not shown by the field, so it is left out here too; a
    // label prints its text and colour, another view just the word "view".
    if (auto left = field.leftView(); left && field.leftViewMode() != uikit::UITextFieldViewMode::Never) {
        auto* label = dynamic_cast<const uikit::UILabel*>(left.get());
        line += " left " + (label ? quoted(label->text().value_or("")) + " " + label->textColor().description()
                                  : std::string("view"));
    }
    if (field.isFirstResponder()) line += " (editing)";
    return line + commonTraits(field);
}

std::string describeView(const uikit::UIView& view) {
    if (auto* button = dynamic_cast<const uikit::UIButton*>(&view)) {
        std::string line = "button" + identifierPart(view) + " " + quoted(button->currentTitle().value_or(""));
        if (auto color = button->currentTitleColor()) line += " title " + color->description();
        return line + commonTraits(view);
    }
    if (auto* field = dynamic_cast<const uikit::UITextField*>(&view)) return describeField(*field);
    if (auto* label = dynamic_cast<const uikit::UILabel*>(&view)) {
        return "label" + identifierPart(view) + " " + quoted(label->text().value_or("")) + commonTraits(view);
    }
    if (auto* image = dynamic_cast<const uikit::UIImageView*>(&view)) {
        std::string line = "image" + identifierPart(view);
        if (auto picture = image->image()) line += " " + quoted(picture->name);
        return line + commonTraits(view);
    }
    // A view of no special kind earns a line by having an identifier or a gesture. The empty
    // answer below is what renderInto() tests for, so a new kind of view must return some text to
    // be listed.
    if (view.accessibilityIdentifier() || !view.gestureRecognizers().empty()) {
        return "view" + identifierPart(view) + commonTraits(view);
    }
    return "";
}

std::vector<std::string> renderTree(const uikit::UIView& root) {
    std::vector<std::string> lines;
    // Children start at depth 1 whether or not the root has a line. The root's line is put in
    // front afterwards with the same two spaces, so it stands level with its children and not
    // above them.
    for (const auto& child : root.subviews()) renderInto(*child, 1, lines);
    if (!root.gestureRecognizers().empty() || root.accessibilityIdentifier()) {
        lines.insert(lines.begin(), "  " + describeView(root));
    }
    return lines;
}

std::string renderTabBar(const uikit::UITabBarController& tabs) {
    std::string line = "tab bar:";
    const auto& controllers = tabs.viewControllers();
    for (size_t index = 0; index < controllers.size(); ++index) {
        const auto& controller = *controllers[index];
        // The tab item's title wins, then the controller's title, then the position counted from
        // 0: a third tab with neither is shown as "2".
        std::string title = controller.tabBarItem().title.value_or(controller.title().value_or(std::to_string(index)));
        line += index == 0 ? " " : " | ";
        line += index == tabs.selectedIndex() ? "[" + title + "]" : title;
    }
    return line;
}

std::string renderScreenTitle(const uikit::UIViewController& controller) {
    // value_or() looks at presence, not content: a tab title that is set but empty hides the
    // controller's own title, and the line becomes "screen (ClassName)".
    std::string title = controller.tabBarItem().title.value_or(controller.title().value_or(""));
    std::string className = classNameOf(typeid(controller));
    return "screen " + (title.empty() ? "" : title + " ") + "(" + className + ")";
}

std::vector<std::string> renderAlert(const uikit::UIAlertController& alert) {
    std::vector<std::string> lines{"alert " + quoted(alert.title().value_or(""))};
    if (const auto& message = alert.message()) lines.push_back("  message " + quoted(*message));
    const auto& fields = alert.textFields();
    for (size_t index = 0; index < fields.size(); ++index) {
        // The printed number is the index that findAlertField() accepts as a name, so both must
        // count from 0 in the same order.
        lines.push_back("  " + std::to_string(index) + ": " + describeField(*fields[index]));
    }
    for (const auto& action : alert.actions()) {
        std::string line = "  action " + quoted(action->title().value_or(""));
        if (action->style() == uikit::UIAlertActionStyle::Cancel) line += " (cancel)";
        if (action->style() == uikit::UIAlertActionStyle::Destructive) line += " (destructive)";
        if (!action->isEnabled()) line += " (disabled)";
        lines.push_back(line);
    }
    return lines;
}

}  // namespace terminal
