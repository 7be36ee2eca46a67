#pragma once
// uikit::UITextField: an editable one-line text with a placeholder, a keyboard type,
// secure entry and an optional left view.
//
// User edits (what a keyboard or a paste does) go through replaceRange(): the field
// must be enabled; the delegate is asked first with the range in UTF-16 code units and
// the replacement text; only an accepted edit changes the text, after which the
// editing-changed actions are sent. insertText() edits at the end of the text (where
// the cursor is), deleteBackward() removes the last character. The field becomes the
// first responder for the edit. Setting the text in code asks no delegate and sends no
// action. The text is "" at creation and may be set to none.
// Main thread only.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIControl.h"
#include "platform/uikit/UIFont.h"

namespace uikit {

class UITextField;

// A range of a text in UTF-16 code units.
struct NSRange {
    size_t location = 0;
    size_t length = 0;
    bool operator==(const NSRange&) const = default;
};

enum class UIKeyboardType {
    Default = 0,
    ASCIICapable = 1,
    NumbersAndPunctuation = 2,
    URL = 3,
    NumberPad = 4,
    PhonePad = 5,
    NamePhonePad = 6,
    EmailAddress = 7,
    DecimalPad = 8,
};

enum class UITextFieldViewMode { Never = 0, WhileEditing = 1, UnlessEditing = 2, Always = 3 };

class UITextFieldDelegate {
public:
    virtual ~UITextFieldDelegate() = default;
    // textField:shouldChangeCharactersInRange:replacementString:
    virtual bool textField(UITextField& /*textField*/, NSRange /*range*/, const std::string& /*string*/) {
        return true;
    }
};

class UITextField : public UIControl {
public:
    using UIControl::UIControl;

    const std::optional<std::string>& text() const { return text_; }
    void setText(std::optional<std::string> text) { text_ = std::move(text); }
    const std::optional<std::string>& placeholder() const { return placeholder_; }
    void setPlaceholder(std::optional<std::string> placeholder) { placeholder_ = std::move(placeholder); }
    UIKeyboardType keyboardType() const { return keyboardType_; }
    void setKeyboardType(UIKeyboardType type) { keyboardType_ = type; }
    bool isSecureTextEntry() const { return secureTextEntry_; }
    void setSecureTextEntry(bool secure) { secureTextEntry_ = secure; }
    std::shared_ptr<UIView> leftView() const { return leftView_; }
    void setLeftView(std::shared_ptr<UIView> view) { leftView_ = std::move(view); }
    UITextFieldViewMode leftViewMode() const { return leftViewMode_; }
    void setLeftViewMode(UITextFieldViewMode mode) { leftViewMode_ = mode; }
    const UIColor& textColor() const { return textColor_; }
    void setTextColor(UIColor color) { textColor_ = color; }
    const UIFont& font() const { return font_; }
    void setFont(UIFont font) { font_ = std::move(font); }

    std::shared_ptr<UITextFieldDelegate> delegate() const { return delegate_.lock(); }
    void setDelegate(std::weak_ptr<UITextFieldDelegate> delegate) { delegate_ = std::move(delegate); }

    // User edits; each answers whether the edit was made.
    bool replaceRange(NSRange range, const std::string& replacement);
    bool insertText(const std::string& text);
    bool deleteBackward();

    bool canBecomeFirstResponder() const override { return isEnabled() && window() != nullptr; }

protected:
    void firstResponderChanged(bool isFirst) override;

private:
    std::optional<std::string> text_ = std::string();
    std::optional<std::string> placeholder_;
    UIKeyboardType keyboardType_ = UIKeyboardType::Default;
    bool secureTextEntry_ = false;
    std::shared_ptr<UIView> leftView_;
    UITextFieldViewMode leftViewMode_ = UITextFieldViewMode::Never;
    UIColor textColor_ = UIColor::blackColor();
    UIFont font_ = UIFont::systemFontOfSize(17);
    std::weak_ptr<UITextFieldDelegate> delegate_;
};

}  // namespace uikit
