/*
 * Builds the palette on first use and styles buttons and image views. Each colour is a
 * function-local static, made once and returned by reference, so the reference stays valid between
 * calls.
 */
#include "app/UniversalConstants.h"

namespace {

// The divisor must stay floating-point: 173 / 255.0 is about 0.678, while integer division would
// give 0.
uikit::UIColor colorOf(int red, int green, int blue) {
    return uikit::UIColor::colorWithRed(red / 255.0, green / 255.0, blue / 255.0, 1.0);
}

}  // namespace

const uikit::UIColor& UniversalConstants::inactiveColor() {
    static const uikit::UIColor color = colorOf(173, 173, 173);
    return color;
}

const uikit::UIColor& UniversalConstants::darkBlueColor() {
    static const uikit::UIColor color = colorOf(42, 40, 62);
    return color;
}

const uikit::UIColor& UniversalConstants::agentYellowColor() {
    static const uikit::UIColor color = colorOf(242, 160, 60);
    return color;
}

const uikit::UIColor& UniversalConstants::verifiedGreen() {
    static const uikit::UIColor color = colorOf(88, 176, 93);
    return color;
}

void setCustomAttributes(uikit::UIButton& button) {
    button.setBackgroundColor(UniversalConstants::darkBlueColor());
    button.setTitleColor(uikit::UIColor::whiteColor(), uikit::UIControlStateNormal);
    button.layer().setCornerRadius(15.0);
    button.layer().setMasksToBounds(true);

    auto label = button.titleLabel();
    // Without a label or text the title is empty, matches neither branch and leaves the button
    // dark blue.
    std::string title = label && label->text() ? *label->text() : std::string();
    if (title == "Outbound Call" || title == "Fraud Notification") {
        button.setBackgroundColor(UniversalConstants::darkBlueColor());
    } else if (title == "Address Verification" || title == "SSN Verification" || title == "DOB Verification") {
        button.setBackgroundColor(UniversalConstants::agentYellowColor());
    }
}

void setCircularImage(uikit::UIImageView& imageView) {
    imageView.layer().setMasksToBounds(true);
    // Uses the width as it is now, so call it after layout: 84 gives a radius of 40.
    imageView.layer().setCornerRadius(imageView.bounds().size.width / 2.1);
}
