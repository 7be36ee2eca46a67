#pragma once
// What the terminal shows of the UI: one text line per visible thing, made from view
// properties only. The callers prefix the lines with "ui| ".

#include <string>
#include <vector>

#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UITabBarController.h"
#include "platform/uikit/UIView.h"

namespace terminal {

// One line describing a view that a person can see or touch ("" for a plain container
// without a name or gesture).
std::string describeView(const uikit::UIView& view);

// The lines of the visible part of a view tree (hidden subtrees left out), indented.
std::vector<std::string> renderTree(const uikit::UIView& root);

// "tab bar: [Customer] | Agent | Settings" (the selected tab in brackets).
std::string renderTabBar(const uikit::UITabBarController& tabs);

// The title line of a screen: "screen <tab title> (<controller class>)".
std::string renderScreenTitle(const uikit::UIViewController& controller);

// The alert: title, message, text fields (by index) and actions.
std::vector<std::string> renderAlert(const uikit::UIAlertController& alert);

// A text field alone: "field <name>: "text" ..." (used after edits).
std::string describeField(const uikit::UITextField& field);

// A text in double quotes, as the terminal shows texts.
std::string quoted(const std::string& text);

// The class name of an object's dynamic type, without namespaces.
std::string classNameOf(const std::type_info& type);

}  // namespace terminal
