#pragma once
// uikit::UILabel: a view showing one text. It takes no touches by default; sizeToFit()
// makes it just large enough for its text in its font (an estimate: the terminal has
// no glyphs).

#include <optional>
#include <string>

#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIFont.h"
#include "platform/uikit/UIView.h"

namespace uikit {

class UILabel : public UIView {
public:
    UILabel() { setUserInteractionEnabled(false); }
    explicit UILabel(CGRect frame) : UIView(frame) { setUserInteractionEnabled(false); }

    const std::optional<std::string>& text() const { return text_; }
    void setText(std::optional<std::string> text) { text_ = std::move(text); }
    const UIColor& textColor() const { return textColor_; }
    void setTextColor(UIColor color) { textColor_ = color; }
    const UIFont& font() const { return font_; }
    void setFont(UIFont font) { font_ = std::move(font); }

    CGSize sizeThatFits(CGSize size) const override;

private:
    std::optional<std::string> text_;
    UIColor textColor_ = UIColor::blackColor();
    UIFont font_ = UIFont::systemFontOfSize(17);
};

}  // namespace uikit
