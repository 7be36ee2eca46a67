#pragma once
// uikit::UIFont: a font by name and point size (only what layout and rendering read).

#include <string>

namespace uikit {

struct UIFont {
    std::string fontName = ".SFUI-Regular";
    double pointSize = 17;

    static UIFont systemFontOfSize(double size) { return UIFont{".SFUI-Regular", size}; }
    static UIFont boldSystemFontOfSize(double size) { return UIFont{".SFUI-Semibold", size}; }
    bool operator==(const UIFont&) const = default;
};

}  // namespace uikit
