#include "platform/uikit/UITextField.h"

#include "platform/foundation/detail/UTF8.h"

namespace uikit {
namespace {

std::u16string utf16Of(const std::string& text) {
    std::u16string units;
    size_t position = 0;
    while (position < text.size()) {
        size_t start = position;
        auto decoded = foundation::detail::decodeUTF8(text, position);
        if (!decoded) position = start + 1;  // a malformed byte stands for one replacement character
        char32_t codePoint = decoded.value_or(U'\uFFFD');
        if (codePoint >= 0x10000) {
            codePoint -= 0x10000;
            units.push_back(char16_t(0xD800 + (codePoint >> 10)));
            units.push_back(char16_t(0xDC00 + (codePoint & 0x3FF)));
        } else {
            units.push_back(char16_t(codePoint));
        }
    }
    return units;
}

}  // namespace

bool UITextField::replaceRange(NSRange range, const std::string& replacement) {
    if (!isEnabled()) return false;
    becomeFirstResponder();
    std::u16string current = utf16Of(text_.value_or(""));
    if (range.location > current.size() || range.length > current.size() - range.location) return false;
    auto self = shared_from_this();  // the delegate or an action may drop the last owner of the field
    if (auto asked = delegate(); asked && !asked->textField(*this, range, replacement)) return false;
    current.replace(range.location, range.length, utf16Of(replacement));
    text_ = foundation::detail::utf8FromUTF16(current.data(), current.size());
    sendActionsForControlEvents(UIControlEventEditingChanged);
    return true;
}

bool UITextField::insertText(const std::string& text) {
    return replaceRange(NSRange{utf16Of(text_.value_or("")).size(), 0}, text);
}

bool UITextField::deleteBackward() {
    std::u16string current = utf16Of(text_.value_or(""));
    if (current.empty()) return false;
    size_t length = 1;
    if (current.size() >= 2 && (current.back() & 0xFC00) == 0xDC00 && (current[current.size() - 2] & 0xFC00) == 0xD800) {
        length = 2;
    }
    return replaceRange(NSRange{current.size() - length, length}, "");
}

void UITextField::firstResponderChanged(bool isFirst) {
    sendActionsForControlEvents(isFirst ? UIControlEventEditingDidBegin : UIControlEventEditingDidEnd);
}

}  // namespace uikit
