#pragma once
// Finding what a person names on the terminal's screen.

#include <memory>
#include <string>

#include "platform/uikit/UIAlertController.h"
#include "platform/uikit/UITextField.h"
#include "platform/uikit/UIView.h"

namespace terminal {

// The first view below `root` (the root included, hidden ones too) named `name`: by its
// accessibility identifier, a button's title, a label's text or a field's placeholder;
// compared exactly first, then without regard to case.
std::shared_ptr<uikit::UIView> findView(const std::shared_ptr<uikit::UIView>& root, const std::string& name);

// An alert's text field by index ("0", "1"...), by placeholder, or "field" for its only one.
std::shared_ptr<uikit::UITextField> findAlertField(const uikit::UIAlertController& alert, const std::string& name);

// An alert's action by title, exactly first, then without regard to case.
std::shared_ptr<uikit::UIAlertAction> findAction(const uikit::UIAlertController& alert, const std::string& title);

}  // namespace terminal
