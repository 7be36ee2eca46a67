#pragma once
// uikit::UIStoryboard: an interface file by name. On this platform an interface file is
// code: the app registers, per storyboard name, a factory of its initial view
// controller that builds the controllers with their interface builders (views, outlets,
// actions). Registration happens at load time; lookups come later on the main thread.

#include <functional>
#include <memory>
#include <string>

namespace uikit {

class UIViewController;

class UIStoryboard {
public:
    using InitialViewControllerFactory = std::function<std::shared_ptr<UIViewController>()>;

    explicit UIStoryboard(InitialViewControllerFactory factory) : factory_(std::move(factory)) {}

    // Registers (or replaces) the storyboard of that name.
    static void registerStoryboard(const std::string& name, InitialViewControllerFactory factory);
    // The storyboard of that name; null when none is registered.
    static std::shared_ptr<UIStoryboard> storyboardWithName(const std::string& name);

    std::shared_ptr<UIViewController> instantiateInitialViewController() const { return factory_(); }

private:
    InitialViewControllerFactory factory_;
};

}  // namespace uikit
