// The "Main" interface: a tab bar with the customer, agent and settings screens. The
// screens' controllers are made by class name, as an interface file names them, and
// each gets its layout.

#include "app/Agent/AgentViewController.h"
#include "app/Interface/ScreenLayouts.h"
#include "app/SDK/SDKViewController.h"
#include "app/Settings/SettingsViewController.h"
#include "platform/runtime/LoadHook.h"
#include "platform/uikit/ClassFactory.h"
#include "platform/uikit/UIStoryboard.h"
#include "platform/uikit/UITabBarController.h"

namespace {

template <class Controller>
std::shared_ptr<uikit::UIViewController> makeScreen(const char* className, const char* tabTitle,
                                                    std::shared_ptr<uikit::UIView> (*layout)(Controller&)) {
    // The class name must be registered for exactly this Controller or a class derived from it:
    // otherwise the cast gives null, and the next line dereferences it.
    auto controller = std::dynamic_pointer_cast<Controller>(uikit::instantiateClassNamed(className));
    controller->tabBarItem().title = tabTitle;
    // The layout receives the controller as an argument instead of capturing it, which would make
    // the controller own itself. The static_cast holds because the builder is set on a Controller.
    controller->setInterfaceBuilder(
        [layout](uikit::UIViewController& self) { return layout(static_cast<Controller&>(self)); });
    return controller;
}

std::shared_ptr<uikit::UIViewController> makeMainInterface() {
    auto tabs = std::make_shared<uikit::UITabBarController>();
    // The order here fixes the tab indices: customer 0, agent 1, settings 2. AgentViewController
    // selects index 0 by number.
    tabs->setViewControllers({
        makeScreen<SDKViewController>("SDKViewController", "Customer", buildCustomerScreen),
        makeScreen<AgentViewController>("AgentViewController", "Agent", buildAgentScreen),
        makeScreen<SettingsViewController>("SettingsViewController", "Settings", buildSettingsScreen),
    });
    return tabs;
}

// These names must match the strings in makeMainInterface, which looks the classes up only when
// the interface is made.
const runtime::LoadHook registerMainInterface([] {
    uikit::registerCreatableClass<SDKViewController>("SDKViewController");
    uikit::registerCreatableClass<AgentViewController>("AgentViewController");
    uikit::registerCreatableClass<SettingsViewController>("SettingsViewController");
    uikit::UIStoryboard::registerStoryboard("Main", makeMainInterface);
});

}  // namespace
