#pragma once
// uikit::UIFont: a font by name and point size (only what layout and rendering read).

#include <string>

namespace uikit {

struct UIFont {
    std::string fontName = ".SFUI-Regular";
    double pointSize = 17;

    static UIFont systemFontOfSize(double size) { return UIFont{".SFUI-Regular", size}; }
    bool operator==(const UIFont&) const = default;
};

}  // namespace uikit
