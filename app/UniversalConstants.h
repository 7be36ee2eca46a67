#pragma once
// UniversalConstants: the app's palette, and the shared looks of its controls:
// setCustomAttributes() styles an action button (dark blue, white title, rounded
// corners; a verification button turns yellow by its title) and setCircularImage()
// rounds an image view from its current width.

#include "platform/uikit/UIButton.h"
#include "platform/uikit/UIColor.h"
#include "platform/uikit/UIImageView.h"

struct UniversalConstants {
    static const uikit::UIColor& inactiveColor();     // #ADADAD
    static const uikit::UIColor& darkBlueColor();     // #2A283E
    static const uikit::UIColor& agentYellowColor();  // #F2A03C
    static const uikit::UIColor& verifiedGreen();     // #58B05D
};

// Button style: background, title colour, corner radius 15 with clipping, then a
// background by exact title. Touches nothing else (enabled state, interaction).
void setCustomAttributes(uikit::UIButton& button);

// Clips the layer and sets its corner radius to the current bounds width / 2.1.
void setCircularImage(uikit::UIImageView& imageView);
