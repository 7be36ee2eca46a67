#pragma once
// uikit::UIImage (an image by name) and uikit::UIImageView, a view showing one image.
// An image view takes no touches by default.

#include <memory>
#include <string>

#include "platform/uikit/UIView.h"

namespace uikit {

struct UIImage {
    std::string name;
    static std::shared_ptr<UIImage> imageNamed(std::string name) {
        return std::make_shared<UIImage>(UIImage{std::move(name)});
    }
};

class UIImageView : public UIView {
public:
    UIImageView() { setUserInteractionEnabled(false); }
    explicit UIImageView(CGRect frame) : UIView(frame) { setUserInteractionEnabled(false); }

    std::shared_ptr<UIImage> image() const { return image_; }
    void setImage(std::shared_ptr<UIImage> image) { image_ = std::move(image); }

private:
    std::shared_ptr<UIImage> image_;
};

}  // namespace uikit
