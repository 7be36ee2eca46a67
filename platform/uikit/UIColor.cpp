/*
 * Turns a colour into short readable text, clamping components so that out-of-range values still
 * fit two hex digits.
 */
#include "platform/uikit/UIColor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace uikit {
namespace {

// For example, 0.5 gives 127.5, which lround takes to 128, printed as 80.
int byteOf(double component) { return int(std::lround(std::clamp(component, 0.0, 1.0) * 255.0)); }

}  // namespace

std::string UIColor::description() const {
    char text[32];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", byteOf(red_), byteOf(green_), byteOf(blue_));
    std::string out = text;
    if (alpha_ != 1.0) {
        std::snprintf(text, sizeof text, " %d%%", int(std::lround(std::clamp(alpha_, 0.0, 1.0) * 100.0)));
        out += text;
    }
    return out;
}

}  // namespace uikit
