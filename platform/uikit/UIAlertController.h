#pragma once
// uikit::UIAlertController and uikit::UIAlertAction: a titled alert with a message,
// text fields (alert style only) and actions. An alert is presented like any controller
// (one at a time: a second presentation is refused while one is shown) and covers the
// screen without making it disappear. The runtime knows the class as "UIAlertController",
// a subclass of "UIViewController" from the platform's bundle.
//
// tapAction(action) is a user's tap on an action: refused (false) when the action is
// disabled or belongs to another alert; otherwise the alert closes first and then the
// action's handler runs with the action.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/uikit/UITextField.h"
#include "platform/uikit/UIViewController.h"

namespace uikit {

enum class UIAlertActionStyle { Default = 0, Cancel = 1, Destructive = 2 };
enum class UIAlertControllerStyle { ActionSheet = 0, Alert = 1 };

class UIAlertAction : public runtime::Object {
public:
    using Handler = std::function<void(const std::shared_ptr<UIAlertAction>&)>;

    UIAlertAction(std::optional<std::string> title, UIAlertActionStyle style, Handler handler)
        : title_(std::move(title)), style_(style), handler_(std::move(handler)) {}
    static std::shared_ptr<UIAlertAction> actionWithTitle(std::optional<std::string> title, UIAlertActionStyle style,
                                                          Handler handler = {}) {
        return std::make_shared<UIAlertAction>(std::move(title), style, std::move(handler));
    }

    const std::optional<std::string>& title() const { return title_; }
    UIAlertActionStyle style() const { return style_; }
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled) { enabled_ = enabled; }
    const Handler& handler() const { return handler_; }

private:
    std::optional<std::string> title_;
    UIAlertActionStyle style_;
    Handler handler_;
    bool enabled_ = true;
};

class UIAlertController : public UIViewController {
public:
    UIAlertController(std::optional<std::string> title, std::optional<std::string> message,
                      UIAlertControllerStyle style);
    static std::shared_ptr<UIAlertController> alertControllerWithTitle(std::optional<std::string> title,
                                                                       std::optional<std::string> message,
                                                                       UIAlertControllerStyle style) {
        return std::make_shared<UIAlertController>(std::move(title), std::move(message), style);
    }

    const std::optional<std::string>& message() const { return message_; }

    // Raises NSInternalInconsistencyException for a second action of the cancel style.
    void addAction(const std::shared_ptr<UIAlertAction>& action);
    const std::vector<std::shared_ptr<UIAlertAction>>& actions() const { return actions_; }

    // Makes a text field, hands it to the configuration handler at once, and keeps it.
    // Raises NSInvalidArgumentException for an alert of the action-sheet style.
    void addTextFieldWithConfigurationHandler(std::function<void(const std::shared_ptr<UITextField>&)> handler);
    const std::vector<std::shared_ptr<UITextField>>& textFields() const { return textFields_; }

    bool tapAction(const std::shared_ptr<UIAlertAction>& action);

    void loadView() override;

private:
    std::optional<std::string> message_;
    UIAlertControllerStyle style_;
    std::vector<std::shared_ptr<UIAlertAction>> actions_;
    std::vector<std::shared_ptr<UITextField>> textFields_;
};

}  // namespace uikit
