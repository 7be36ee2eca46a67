/*
 * Finds the view, alert field or alert action that a typed name means. Exact matches are preferred
 * to matches that ignore case for views and actions, by making two full passes; alert fields can
 * also be named by number. A name that fits nothing gives null, which callers must handle.
 */
#include "app/Terminal/ViewLookup.h"

#include <functional>

#include "platform/foundation/Text.h"
#include "platform/uikit/UIButton.h"
#include "platform/uikit/UILabel.h"

namespace terminal {
namespace {

using Matcher = std::function<bool(const std::string& candidate)>;

// Every name a person may use for the view: its identifier, and a button's title, a
// label's text or a text field's placeholder.
std::vector<std::string> namesOf(const uikit::UIView& view) {
    std::vector<std::string> names;
    if (const auto& identifier = view.accessibilityIdentifier()) names.push_back(*identifier);
    std::optional<std::string> shown;
    if (auto* button = dynamic_cast<const uikit::UIButton*>(&view)) shown = button->currentTitle();
    if (auto* label = dynamic_cast<const uikit::UILabel*>(&view)) shown = label->text();
    if (auto* field = dynamic_cast<const uikit::UITextField*>(&view)) shown = field->placeholder();
    if (shown && !shown->empty()) names.push_back(*shown);
    return names;
}

// Visits a view before its children and siblings in order, so the first match in that order wins;
// hidden views are searched too.
std::shared_ptr<uikit::UIView> search(const std::shared_ptr<uikit::UIView>& view, const Matcher& matches) {
    for (const auto& name : namesOf(*view)) {
        if (matches(name)) return view;
    }
    for (const auto& child : view->subviews()) {
        if (auto found = search(child, matches)) return found;
    }
    return nullptr;
}

bool sameIgnoringCase(const std::string& left, const std::string& right) {
    return foundation::caseInsensitiveCompare(left, right) == 0;
}

}  // namespace

std::shared_ptr<uikit::UIView> findView(const std::shared_ptr<uikit::UIView>& root, const std::string& name) {
    if (!root || name.empty()) return nullptr;
    // The exact pass covers the whole tree first: "save" finds a button titled "save" even when
    // one titled "Save" comes earlier.
    if (auto exact = search(root, [&](const std::string& candidate) { return candidate == name; })) return exact;
    return search(root, [&](const std::string& candidate) { return sameIgnoringCase(candidate, name); });
}

std::shared_ptr<uikit::UITextField> findAlertField(const uikit::UIAlertController& alert, const std::string& name) {
    const auto& fields = alert.textFields();
    if (name == "field" && fields.size() == 1) return fields.front();
    // The limit of three digits keeps std::stoul within range. "2" means the third field, and a
    // number past the end gives null without trying placeholders, while "1234" is compared as a
    // placeholder.
    if (!name.empty() && name.find_first_not_of("0123456789") == std::string::npos && name.size() < 4) {
        size_t index = std::stoul(name);
        return index < fields.size() ? fields[index] : nullptr;
    }
    for (const auto& field : fields) {
        if (field->placeholder() && sameIgnoringCase(*field->placeholder(), name)) return field;
    }
    return nullptr;
}

std::shared_ptr<uikit::UIAlertAction> findAction(const uikit::UIAlertController& alert, const std::string& title) {
    for (const auto& action : alert.actions()) {
        // An action without a title equals no string here, not even an empty one.
        if (action->title() == title) return action;
    }
    for (const auto& action : alert.actions()) {
        if (action->title() && sameIgnoringCase(*action->title(), title)) return action;
    }
    return nullptr;
}

}  // namespace terminal
