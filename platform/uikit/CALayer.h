#pragma once
// uikit::CALayer: the drawing properties of a view's layer that the app sets.

namespace uikit {

class CALayer {
public:
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double radius) { cornerRadius_ = radius; }
    bool masksToBoundsForTesting() const { return masksToBounds_; }
    void setMasksToBounds(bool masks) { masksToBounds_ = masks; }

private:
    double cornerRadius_ = 0;
    bool masksToBounds_ = false;
};

}  // namespace uikit
