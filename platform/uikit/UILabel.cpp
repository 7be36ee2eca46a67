#include "platform/uikit/UILabel.h"

#include <cmath>

namespace uikit {

CGSize UILabel::sizeThatFits(CGSize) const {
    // An average glyph is about 0.55 em wide; the line is 1.2 em high.
    size_t characters = 0;
    for (unsigned char byte : text_.value_or("")) {
        if ((byte & 0xC0) != 0x80) ++characters;
    }
    if (characters == 0) return CGSize{0, 0};
    return CGSize{std::ceil(double(characters) * font_.pointSize * 0.55), std::ceil(font_.pointSize * 1.2)};
}

}  // namespace uikit
