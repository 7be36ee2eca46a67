/*
 * Insertion at the end and backward deletion are both turned into a range of UTF-16 code units
 * plus a replacement and sent through replaceRange(), which asks the delegate before storing the
 * text and sending the actions. The text is stored as UTF-8, so positions are converted first. A
 * text of none is edited as if it were empty.
 */
#include "platform/uikit/UITextField.h"

#include "platform/foundation/Text.h"

namespace uikit {

bool UITextField::replaceRange(NSRange range, const std::string& replacement) {
    if (!isEnabled()) return false;
    becomeFirstResponder();
    std::u16string current = foundation::toUTF16(text_.value_or(""));
    // Comparing the length with what is left after location avoids the wrap-around that location +
    // length could have. With 5 units, location 3 and length 3 are refused, since 3 > 2.
    if (range.location > current.size() || range.length > current.size() - range.location) return false;
    auto self = shared_from_this();  // the delegate or an action may drop the last owner of the field
    if (auto asked = delegate(); asked && !asked->textField(*this, range, replacement)) return false;
    current.replace(range.location, range.length, foundation::toUTF16(replacement));
    text_ = foundation::fromUTF16(current);
    sendActionsForControlEvents(UIControlEventEditingChanged);
    return true;
}

bool UITextField::insertText(const std::string& text) {
    return replaceRange(NSRange{foundation::toUTF16(text_.value_or("")).size(), 0}, text);
}

bool UITextField::deleteBackward() {
    // The last user-perceived character: the shortest tail whose removal leaves one fewer.
    std::string text = text_.value_or("");
    size_t characters = foundation::graphemeCount(text);
    if (characters == 0) return false;
    size_t cut = text.size();
    do {
        // Steps over UTF-8 continuation bytes, so each prefix counted ends between code points.
        // For "e" plus a combining acute accent (3 bytes), cut goes from 3 to 1, where the prefix
        // still counts one character, then to 0.
        do {
            --cut;
        } while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80);
    } while (cut > 0 && foundation::graphemeCount(std::string_view(text).substr(0, cut)) == characters);
    size_t location = foundation::utf16Length(std::string_view(text).substr(0, cut));
    return replaceRange(NSRange{location, foundation::utf16Length(text) - location}, "");
}

void UITextField::firstResponderChanged(bool isFirst) {
    sendActionsForControlEvents(isFirst ? UIControlEventEditingDidBegin : UIControlEventEditingDidEnd);
}

}  // namespace uikit
