#pragma once
// uikit::UIColor: an immutable colour from red, green, blue and alpha components,
// each 0.0 to 1.0. Compared by components; description() gives "#RRGGBB" (each
// component rounded to 0-255) followed by the alpha in percent when it is not 1.

#include <string>

namespace uikit {

class UIColor {
public:
    UIColor(double red, double green, double blue, double alpha)
        : red_(red), green_(green), blue_(blue), alpha_(alpha) {}

    static UIColor colorWithRed(double red, double green, double blue, double alpha) {
        return UIColor(red, green, blue, alpha);
    }
    static UIColor colorWithWhite(double white, double alpha) { return UIColor(white, white, white, alpha); }
    static UIColor blackColor() { return colorWithWhite(0, 1); }
    static UIColor whiteColor() { return colorWithWhite(1, 1); }
    static UIColor lightGrayColor() { return colorWithWhite(2.0 / 3.0, 1); }
    static UIColor clearColorForTesting() { return colorWithWhite(0, 0); }
    static UIColor systemBlueColor() { return colorWithRed(0, 122 / 255.0, 1, 1); }

    double red() const { return red_; }
    double green() const { return green_; }
    double blue() const { return blue_; }
    double alpha() const { return alpha_; }

    bool operator==(const UIColor&) const = default;
    std::string description() const;

private:
    double red_;
    double green_;
    double blue_;
    double alpha_;
};

}  // namespace uikit
