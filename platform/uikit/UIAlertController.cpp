/*
 * Builds alerts from actions and text fields and carries out a tap on an action. Fields may be
 * added before or after the view exists: loadView puts those gathered so far into the view, and
 * later ones are added to it directly. A tap dismisses the alert before the action's handler runs.
 */
#include "platform/uikit/UIAlertController.h"

#include <algorithm>

#include "platform/foundation/Exception.h"
#include "platform/runtime/LoadHook.h"

namespace uikit {
namespace {

const runtime::LoadHook registerUIAlertControllerClass([] {
    (void)registerViewControllerClass<UIAlertController>("UIAlertController");
});

}  // namespace

UIAlertController::UIAlertController(std::optional<std::string> title, std::optional<std::string> message,
                                     UIAlertControllerStyle style)
    : message_(std::move(message)), style_(style) {
    setTitle(std::move(title));
    setModalPresentationStyle(UIModalPresentationStyle::Custom);
}

void UIAlertController::addAction(const std::shared_ptr<UIAlertAction>& action) {
    if (!action) return;
    // Checked before the action is stored, so a refused second cancel action leaves the list as it
    // was.
    if (action->style() == UIAlertActionStyle::Cancel &&
        std::any_of(actions_.begin(), actions_.end(),
                    [](const auto& other) { return other->style() == UIAlertActionStyle::Cancel; })) {
        throw foundation::Exception(foundation::NSInternalInconsistencyException,
                                    "UIAlertController can only have one action with a style of "
                                    "UIAlertActionStyleCancel");
    }
    actions_.push_back(action);
}

void UIAlertController::addTextFieldWithConfigurationHandler(
    std::function<void(const std::shared_ptr<UITextField>&)> handler) {
    if (style_ != UIAlertControllerStyle::Alert) {
        throw foundation::Exception(foundation::NSInvalidArgumentException,
                                    "Text fields can only be added to an alert controller of style "
                                    "UIAlertControllerStyleAlert");
    }
    auto field = std::make_shared<UITextField>(CGRect(0, 0, 240, 24));
    textFields_.push_back(field);
    // Before the view is loaded the field just waits in textFields_ for loadView. Either way it is
    // kept and placed before the handler gets it.
    if (isViewLoaded()) view()->addSubview(field);
    if (handler) handler(field);
}

void UIAlertController::loadView() {
    auto content = std::make_shared<UIView>(CGRect(0, 0, kScreenWidth, kScreenHeight));
    for (const auto& field : textFields_) content->addSubview(field);
    setView(content);
}

bool UIAlertController::tapAction(const std::shared_ptr<UIAlertAction>& action) {
    if (!action || !action->isEnabled()) return false;
    if (std::find(actions_.begin(), actions_.end(), action) == actions_.end()) return false;
    // The caller may pass a reference into this alert's own actions_, which would dangle if the
    // dismissal freed the alert.
    auto self = shared_from_this();  // the alert outlives its own dismissal until the handler ran
    dismissViewControllerAnimated(true);
    // Actions can be made without a handler, and calling an empty std::function would throw.
    if (action->handler()) action->handler()(action);
    return true;
}

}  // namespace uikit
